/*
 * Makes a random UUID as 36 uppercase characters, plus a terminating NUL in the buffer.
 */
#include "ravo/identifier.h"

#include <uuid/uuid.h>

namespace ravo {

std::string newIdentifier() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

}  // namespace ravo
