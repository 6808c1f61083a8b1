#include "tools/serve/Server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/serve/EffectList.h"
#include "tools/serve/Pictures.h"
#include "tools/serve/PlayStream.h"
#include "tools/serve/Waveform.h"

namespace seix::serve {

namespace {

using nlohmann::json;

// Requests served at once: the page's own few, a play stream, and bursts of
// thumbnails, which wait for the playback pool's sources anyway.
constexpr size_t kWorkers = 16;
constexpr size_t kMaxBody = 1 << 20;  // a change is small
// Connections the kernel holds for the accept loop. The library listens
// with 5, so a burst of previews from one client (50 at once) overflowed it
// and the dropped connects came back only with TCP's retries, 1 s and 3 s
// later.
constexpr int kListenBacklog = SOMAXCONN;
// JSON answers go out as they are: the library would compress an
// application/json body at brotli's slowest setting (300 ms for a
// 1000-item project's state, on a page whose bytes cross only loopback or
// a forwarded port). The page reads them with Response.json(), which looks
// at no type.
constexpr const char* kJsonType = "application/vnd.seix+json";

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), kJsonType);
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, {{"error", message}});
}

// Security headers of every answer: nothing of the page may come from or go
// to anywhere else, and no other site may frame it.
void Harden(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; connect-src 'self'; "
                 "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

int64_t QueryInt(const httplib::Request& req, const char* name, int64_t fallback, int64_t lo, int64_t hi) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) throw ChangeError{std::string("'") + name + "' is out of range"};
  return v;
}

}  // namespace

Server::Server(const Session& session, ProjectDocument& document, std::string token)
    : session_(session), document_(document), token_(std::move(token)), playback_(session),
      http_(std::make_unique<httplib::Server>()) {
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http_->set_payload_max_length(kMaxBody);
  // A worker serves one connection at a time and, between its requests,
  // waits for the next on it: an idle keep-alive connection held a worker
  // while accepted connections queued behind it. Closing a kept connection
  // after a short idle time instead raced with clients that reuse it (their
  // next request met a reset). So every answer says "Connection: close" and
  // the worker is free at once; a new connect costs tens of microseconds on
  // loopback.
  http_->set_keep_alive_max_count(1);
  // The library writes an answer's headers and its body apart; with Nagle's
  // rule the body waited for the ACK of the headers, which a client sends
  // only after its delayed-ACK time (40 ms on Linux): a picture came
  // 40 ms late about every second time.
  http_->set_tcp_nodelay(true);
  http_->set_socket_options([this](int sock) {
    httplib::default_socket_options(sock);
    listen_socket_ = sock;
  });
  Routes();
}

Server::~Server() = default;

ListenAddress Server::Bind(const ListenAddress& wanted) {
  listen_ = wanted;
  if (wanted.port == 0) {
    listen_.port = http_->bind_to_any_port(wanted.host);
    if (listen_.port <= 0) throw ToolError("cannot listen on " + wanted.host + ": no free port");
  } else if (!http_->bind_to_port(wanted.host, wanted.port)) {
    throw ToolError("cannot listen on " + wanted.host + ":" + std::to_string(wanted.port) + " (in use, or not an address of this machine)");
  }
  // listen() again on a listening socket sets its backlog anew.
  if (listen_socket_ < 0 || ::listen(listen_socket_, kListenBacklog) != 0)
    throw ToolError("cannot listen on " + wanted.host + ": " + std::strerror(errno));
  return listen_;
}

void Server::Run() {
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    if (stop_asked_) return;
    running_ = true;
  }
  http_->listen_after_bind();
  running_ = false;
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    stop_asked_ = true;
    if (!running_) return;  // Run, if it comes, returns at once
  }
  // Run is in the loop or about to enter it, where the library marks itself
  // running first; a stop before that mark would be lost.
  while (running_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

void Server::Routes() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Harden(res);
    if (!HostAllowed(req.get_header_value("Host"), listen_)) {
      SendError(res, 403, "this server answers only to its own address");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!OriginAllowed(req.get_header_value("Origin"), listen_) || req.get_header_value("Sec-Fetch-Site") == "cross-site") {
      SendError(res, 403, "requests from other sites are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string cookie = CookieName(listen_);
    const std::string query_token = req.has_param("token") ? req.get_param_value("token") : "";
    const std::string given = TokenOf(req.get_header_value("Cookie"), cookie, req.get_header_value("X-Seix-Token"), query_token);
    bool ok = SameToken(given, token_);
    // A page opened with a new URL brings the token in the query while an
    // old cookie may still be there.
    if (!ok && !query_token.empty()) ok = SameToken(query_token, token_);
    if (!ok) {
      SendError(res, 403, "a valid token is needed: open the URL seix serve printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      SendError(res, 415, "changes are sent as application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!query_token.empty() && req.method == "GET" && req.path == "/") {
      // The token moves into a cookie only this origin's requests carry,
      // and out of the address bar and the history.
      res.set_header("Set-Cookie", cookie + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto page = [](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    for (const PageFile* f = PageFiles(); f->path != nullptr; ++f)
      if (path == f->path) {
        res.set_content(reinterpret_cast<const char*>(f->data), f->size, f->type);
        res.set_header("Cache-Control", path == "/index.html" ? "no-store" : "private, max-age=31536000, immutable");
        return;
      }
    SendError(res, 404, "no such page file");
  };
  http_->Get("/", page);
  http_->Get(R"(/assets/[A-Za-z0-9._-]+)", page);
  http_->Get(R"(/[A-Za-z0-9._-]+\.(svg|png|ico))", page);

  // Runs `body`; ChangeError answers 400, StaleVersion 409, any other failure 500.
  auto guarded = [](httplib::Response& res, const std::function<void()>& body) {
    try {
      body();
    } catch (const StaleVersion& s) {
      SendJson(res, 409, {{"error", "the project changed in another window; reloaded"}, {"version", s.current}});
    } catch (const ChangeError& e) {
      SendError(res, 400, e.message);
    } catch (const json::exception& e) {
      SendError(res, 400, std::string("malformed request: ") + e.what());
    } catch (const std::exception& e) {
      SendError(res, 500, e.what());
    }
  };
  auto body_of = [](const httplib::Request& req) {
    json j = json::parse(req.body);
    if (!j.is_object() || !j.contains("version") || !j["version"].is_number_integer())
      throw ChangeError{"a request names the version it was made against"};
    return j;
  };

  http_->Get("/api/state", [this, guarded](const httplib::Request&, httplib::Response& res) {
    guarded(res, [&] { SendJson(res, 200, document_.State(*document_.Current())); });
  });
  http_->Post("/api/change", [this, guarded, body_of](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      const json j = body_of(req);
      if (!j.contains("change")) throw ChangeError{"no change given"};
      SendJson(res, 200, document_.State(*document_.Change(j["version"].get<int64_t>(), j["change"])));
    });
  });
  http_->Post("/api/undo", [this, guarded, body_of](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] { SendJson(res, 200, document_.State(*document_.Undo(body_of(req)["version"].get<int64_t>()))); });
  });
  http_->Post("/api/redo", [this, guarded, body_of](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] { SendJson(res, 200, document_.State(*document_.Redo(body_of(req)["version"].get<int64_t>()))); });
  });
  http_->Post("/api/save", [this, guarded, body_of](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      const json j = body_of(req);
      document_.Save(j["version"].get<int64_t>(), j.value("force", false));
      SendJson(res, 200, document_.State(*document_.Current()));
    });
  });
  http_->Get("/api/frame", [this, guarded](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      const auto snapshot = document_.Current();
      const auto ms = static_cast<uint32_t>(QueryInt(req, "t", 0, 0, INT32_MAX));
      const auto width = static_cast<int32_t>(QueryInt(req, "w", 640, 16, 3840));
      const bool png = req.get_param_value("format") == "png";
      const std::string picture = FramePicture(playback_, *snapshot, ms, width, png ? PictureFormat::kPng : PictureFormat::kJpeg);
      res.set_header("X-Seix-Version", std::to_string(snapshot->version));
      res.set_header("Cache-Control", "no-store");
      res.set_content(picture, png ? "image/png" : "image/jpeg");
    });
  });
  http_->Get("/api/waveform", [this, guarded](const httplib::Request&, httplib::Response& res) {
    guarded(res, [&] {
      const auto snapshot = document_.Current();
      std::lock_guard<std::mutex> lock(waveform_mutex_);
      if (waveform_version_ != snapshot->version) {
        const std::vector<uint8_t> peaks = SoundPeaks(session_, *snapshot);
        waveform_.assign(peaks.begin(), peaks.end());
        waveform_version_ = snapshot->version;
      }
      res.set_header("X-Seix-Version", std::to_string(snapshot->version));
      res.set_header("Cache-Control", "no-store");
      res.set_content(waveform_, "application/octet-stream");
    });
  });
  http_->Get("/api/effects", [this, guarded](const httplib::Request&, httplib::Response& res) {
    guarded(res, [&] {
      std::lock_guard<std::mutex> lock(waveform_mutex_);
      if (effects_.empty()) effects_ = HostEffects().dump();
      res.set_header("Cache-Control", "no-store");
      res.set_content(effects_, kJsonType);
    });
  });
  http_->Get("/api/play", [this, guarded](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] {
      const auto from = static_cast<uint32_t>(QueryInt(req, "t", 0, 0, INT32_MAX));
      auto stream = std::make_shared<PlayStream>(playback_, document_.Current(), from);
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Seix-Mime", stream->mime());
      res.set_chunked_content_provider(
          "video/mp4",
          [stream](size_t, httplib::DataSink& sink) {
            std::string chunk;
            if (!stream->Next(&chunk)) {
              sink.done();
              return true;
            }
            return sink.write(chunk.data(), chunk.size());
          },
          [stream](bool) {});
    });
  });
}

}  // namespace seix::serve
