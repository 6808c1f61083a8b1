// TCP ports on 127.0.0.1 for servers a test starts.
#pragma once

namespace seixtest {

// A port on 127.0.0.1 nobody listens on now (the kernel's choice); 0 when
// none could be had.
int FreePort();
// Whether something accepts connections on 127.0.0.1:port.
bool Accepts(int port);

}  // namespace seixtest
