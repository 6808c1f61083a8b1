// seix serve: a local page to look at, play and edit a project.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tools/seix/Commands.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/serve/Document.h"
#include "tools/serve/Server.h"

namespace seix {

namespace {

// The scratch folder of the session's versions; removed when it ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, which is why the
    // pattern is a writable string and holds the real path afterwards.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/seix-serve-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw ToolError("cannot make a scratch folder in " + pattern);
    path_ = pattern;  // mode 0700: only this user reads the versions
  }
  ~ScratchFolder() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, as a destructor must not
    // throw; the result is ignored.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int Run(const Args& args) {
  const std::string project = AbsolutePath(TakeProject(args, "serve"));
  serve::ListenAddress wanted{"127.0.0.1", 0};
  if (args.Has("listen")) {
    std::string why;
    if (!serve::ParseListen(args.Get("listen"), &wanted, &why)) throw UsageError{why};
  }
  // SIGINT and SIGTERM go to one thread that stops the server; every
  // thread made from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the session, server and stopper exist: a thread that left these signals
  // unblocked could receive one and end the process before sigwait sees it, leaving the scratch
  // folder behind.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Session session = MakeSession(args);
  EnterProjectFolder(project);
  // Declared before the document and server, so it is destroyed after them and the folder outlives
  // everything that uses it.
  ScratchFolder scratch;
  serve::ProjectDocument document(session, project, scratch.path());
  const std::string token = serve::MakeToken();
  serve::Server server(session, document, token);
  // With port 0 the real port is known only now, so the URL is printed from this result and not
  // from the wanted address.
  const serve::ListenAddress listen = server.Bind(wanted);
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.Stop();
  });
  std::printf("%s\n", serve::PageUrl(listen, token).c_str());
  // Output to a pipe is buffered in full, so without the flush a program waiting for the URL would
  // not get it while the server runs.
  std::fflush(stdout);
  if (!args.Has("quiet")) std::fprintf(stderr, "seix serve: serving %s; Ctrl-C stops\n", project.c_str());
  server.Run();
  // If Run returned without a signal, the stopper still sits in sigwait and join would hang; this
  // wakes it. If a signal did end Run, the extra SIGTERM is blocked in that thread and does
  // nothing.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace

Command ServeCommand() {
  std::vector<OptionDef> options = {
      {"listen", 0, "ADDR:PORT", "address to listen on (default 127.0.0.1 and a free port; [::1]:PORT for IPv6)"},
      {"quiet", 'q', nullptr, "print only the URL"},
  };
  // Run passes its arguments on to MakeSession, so the command accepts the module options beside
  // its own.
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"serve", "PROJECT [--listen ADDR:PORT]", "Open a local page to look at, play and edit a project.",
           "Prints the page's URL, with a token only that page gets; opens nothing itself. Every\n"
           "change goes through the module's editing interface and is saved with its Save; pictures\n"
           "and sound come from the module's playback. Listens on 127.0.0.1 unless --listen says\n"
           "otherwise; a request without the token, or from another site, is refused.",
           options},
          Run};
}

}  // namespace seix
