// The checks every request to `seix serve` passes before it reaches the
// project: the session token, the Host the browser thinks it talks to, and
// the Origin of a page that sends it. All pure functions of their inputs,
// so each is tested on its own.
//
//   request ──► Host is the address we listen on?  (no DNS rebinding)
//           ──► Origin absent or our own?          (no cross-site request)
//           ──► token from cookie, header or ?token= equals ours? (constant time)
//
// The token is 32 random bytes written as 64 hex digits; it never appears
// in a log line, and a page keeps it in an HttpOnly, SameSite=Strict cookie
// after the first load (which drops it from the address bar).
#pragma once

#include <string>
#include <string_view>

namespace seix::serve {

// 64 hex digits from the kernel's random source; ToolError when it fails.
std::string MakeToken();

// Compares every byte whatever the first difference, so the time taken
// tells nothing of how much of a guess was right. Different lengths fail
// (the length of a token is no secret).
bool SameToken(std::string_view a, std::string_view b);

// Where the server listens, as the browser must name it.
struct ListenAddress {
  std::string host;  // "127.0.0.1", "::1", a name or address given by --listen
  int port = 0;
};

// "HOST:PORT" or "[V6]:PORT" (":PORT" alone keeps 127.0.0.1); false with
// `why` set for anything else. Port 0 asks for a free one.
bool ParseListen(std::string_view text, ListenAddress* out, std::string* why);

// True when the Host header names exactly the address and port we listen
// on; also "localhost:PORT" when we listen on a loopback address. A
// rebinding attack arrives with the attacker's name in Host, so any other
// name is refused.
bool HostAllowed(std::string_view host_header, const ListenAddress& listen);

// True when there is no Origin (a same-origin GET or a tool) or it is
// "http://" + an allowed Host. "null" and every other origin are refused.
bool OriginAllowed(std::string_view origin_header, const ListenAddress& listen);

// The cookie that carries the token, named after the port: cookies are
// shared by every port of a host, and two servers must not take each
// other's.
std::string CookieName(const ListenAddress& listen);

// The token a request carries: the cookie `cookie_name`, else the
// X-Seix-Token header, else the "token" query parameter; "" when none.
std::string TokenOf(std::string_view cookie_header, std::string_view cookie_name, std::string_view token_header,
                    std::string_view query_token);

// The URL to print: http://HOST:PORT/?token=TOKEN (IPv6 hosts bracketed).
std::string PageUrl(const ListenAddress& listen, const std::string& token);

}  // namespace seix::serve
