/*
 * Maps a port number to a device path, using a non-empty environment override when set; port 1
 * without an override gives /dev/ttyS0.
 */
#include <cstdlib>
#include <string>

#include "platform/Platform.h"

namespace dd {

std::string devicePathForPort(int portNumber) {
  std::string var = "DURADUD_COM" + std::to_string(portNumber);
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

}  // namespace dd
