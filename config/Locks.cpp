#include "config/Locks.h"

namespace dd {

void Locks::SetLimit(Bool16& isTrue) { }
void Locks::SetTabEnabled(Bool16& isTrue) { }

}  // namespace dd
