/*
 * Connection's attach, SpecOpen, SpecClose and menu click return without doing anything.
 */
#include "link/Connection.h"

namespace dd {

void Connection::attach() {}

void Connection::SpecOpen(i16 ComUsing) { }
void Connection::SpecClose() { }
void Connection::MnuOpenCom_Click() { }

}  // namespace dd
