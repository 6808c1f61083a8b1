/*
 * Makes the session token, reads the listen address, and decides from a request's headers whether
 * it may go on. The address that ParseListen fills, with the port really bound, is what
 * HostAllowed compares against; OriginAllowed strips the scheme and reuses that same check.
 * TokenOf picks the token a request presents, and SameToken compares it with the session's. No
 * state is kept between calls.
 */
#include "tools/serve/Security.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cctype>
#include <cstring>

#include "tools/seix/Session.h"

namespace seix::serve {

namespace {

bool IsLoopback(const std::string& host) {
  return host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

// Only an IPv6 address contains a colon here, and in a URL or Host header it needs brackets to
// keep it apart from the port: ::1 becomes [::1].
std::string HostText(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// Lowers ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string MakeToken() {
  uint8_t bytes[32];
  size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // from where the last call ended.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(std::string("cannot read random bytes for the token: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    // High half first: byte 0xA7 is written as "a7".
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool SameToken(std::string_view a, std::string_view b) {
  // Two empty strings count as different, so a missing token never matches.
  if (a.size() != b.size() || a.empty()) return false;
  volatile uint8_t diff = 0;
  // Differences are gathered with OR and looked at only after the last byte; volatile keeps the
  // compiler from turning this into an early exit.
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i])));
  return diff == 0;
}

bool ParseListen(std::string_view text, ListenAddress* out, std::string* why) {
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080" the bracket closes at 4, so the host is the three characters from 1 and the
    // port text starts at 6.
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *why = "--listen wants [IPV6]:PORT, not '" + std::string(text) + "'";
      return false;
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the last group.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      *why = "--listen wants HOST:PORT (e.g. 127.0.0.1:8080), not '" + std::string(text) + "'";
      return false;
    }
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  int port = 0;
  if (port_text.empty() || port_text.size() > 5) port = -1;
  for (char c : port_text) {
    if (c < '0' || c > '9') {
      port = -1;
      break;
    }
    port = port * 10 + (c - '0');
  }
  // 99999 passes the length limit but not this one; 0 passes and leaves the choice of port to
  // Bind.
  if (port < 0 || port > 65535) {
    *why = "--listen: the port must be 0..65535, not '" + std::string(port_text) + "'";
    return false;
  }
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) {
      *why = "--listen: '" + host + "' is not a host name or address";
      return false;
    }
  out->host = host;
  out->port = port;
  return true;
}

static bool IsAddressLiteral(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    return true;
  }
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

bool HostAllowed(std::string_view host_header, const ListenAddress& listen) {
  const std::string given = Lower(host_header);
  const std::string port = ":" + std::to_string(listen.port);
  // The port must end the header and leave a name before it: with port 8080, "localhost:8080"
  // gives "localhost", while ":8080" alone is refused.
  if (given.size() <= port.size() || given.compare(given.size() - port.size(), port.size(), port) != 0) return false;
  const std::string name = given.substr(0, given.size() - port.size());
  if (name == Lower(HostText(listen.host))) return true;
  // The listen address itself was accepted just above, so localhost is the one further name a
  // loopback listener answers to.
  if (IsLoopback(listen.host)) return name == "localhost";
  // Listening on every interface, the page may be reached by any of the
  // machine's addresses, but never by a name: a rebinding attack needs one.
  if (listen.host == "0.0.0.0" || listen.host == "::") return IsAddressLiteral(name);
  return false;
}

bool OriginAllowed(std::string_view origin_header, const ListenAddress& listen) {
  if (origin_header.empty()) return true;
  const std::string origin = Lower(origin_header);
  const std::string prefix = "http://";
  // The server speaks plain HTTP, so an https origin cannot be its own page; "null" fails here
  // too.
  if (origin.rfind(prefix, 0) != 0) return false;
  return HostAllowed(std::string_view(origin).substr(prefix.size()), listen);
}

std::string CookieName(const ListenAddress& listen) { return "seix_token_" + std::to_string(listen.port); }

std::string TokenOf(std::string_view cookie_header, std::string_view cookie_name, std::string_view token_header,
                    std::string_view query_token) {
  // Cookies: "a=1; seix_token=...; b=2".
  size_t at = 0;
  while (at < cookie_header.size()) {
    size_t end = cookie_header.find(';', at);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view pair = cookie_header.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The "=" must follow the name directly, otherwise a search for seix_token_80 would also take
    // the cookie seix_token_8080.
    if (pair.size() > cookie_name.size() && pair.substr(0, cookie_name.size()) == cookie_name &&
        pair[cookie_name.size()] == '=')
      return std::string(pair.substr(cookie_name.size() + 1));
    at = end + 1;
  }
  // Reached only when no cookie has the name; a stale cookie therefore hides the query token, and
  // the server's pre-routing handler tries that one separately.
  if (!token_header.empty()) return std::string(token_header);
  return std::string(query_token);
}

// The token is all hex digits, so it needs no escaping in the query.
std::string PageUrl(const ListenAddress& listen, const std::string& token) {
  return "http://" + HostText(listen.host) + ":" + std::to_string(listen.port) + "/?token=" + token;
}

}  // namespace seix::serve
