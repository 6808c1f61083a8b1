// The HTTP side of `seix serve`: the page's files and a JSON API over one
// ProjectDocument. Every request first passes the guard of Security.h
// (Host, Origin, token); refused ones get 403 and reach nothing else.
//
//   GET  /?token=T           sets the token cookie, redirects to /
//   GET  /, /assets/...      the page (built into the program)
//   GET  /api/state          the current version (Document.h's state)
//   POST /api/change         {"version":V,"change":{...}}  (Changes.h)
//   POST /api/undo|redo      {"version":V}
//   POST /api/save           {"version":V,"force":false}
//   GET  /api/frame?t=MS&w=PX[&format=png]   the picture at MS
//   GET  /api/waveform       peaks of 10 ms, one byte each
//   GET  /api/effects        the host's effects and their options
//   GET  /api/play?t=MS      fragmented MP4 from MS (PlayStream.h)
//
// A change against another version than the current answers 409 with the
// current version; the page then reloads the state.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/seix/Session.h"
#include "tools/serve/Document.h"
#include "tools/serve/Playback.h"
#include "tools/serve/Security.h"

namespace httplib {
class Server;
}

namespace seix::serve {

// A file of the built page.
struct PageFile {
  const char* path;  // "/index.html", "/assets/index-1234.js"
  const char* type;  // MIME type
  const unsigned char* data;
  size_t size;
};
// The page as built into the program.
const PageFile* PageFiles();  // ends with a null path

class Server {
 public:
  Server(const Session& session, ProjectDocument& document, std::string token);
  ~Server();

  // Binds (port 0: a free one); ToolError when the address cannot be had.
  ListenAddress Bind(const ListenAddress& wanted);
  // Serves until Stop; on this thread. Returns at once after a Stop that
  // came first.
  void Run();
  // From any thread, before, during or after Run.
  void Stop();

 private:
  void Routes();

  const Session& session_;
  ProjectDocument& document_;
  std::string token_;
  ListenAddress listen_;
  int listen_socket_ = -1;  // owned by http_
  Playback playback_;
  std::unique_ptr<httplib::Server> http_;
  // The library's stop ends only a listen loop already under way: one asked
  // for before the loop starts is kept here for Run.
  std::mutex run_mutex_;
  bool stop_asked_ = false;          // run_mutex_ held
  std::atomic<bool> running_{false};  // Run is in the library's listen loop, or on its way in
  std::mutex waveform_mutex_;
  int64_t waveform_version_ = -1;
  std::string waveform_;
  std::string effects_;  // JSON, made once
};

}  // namespace seix::serve
