#include "accessories/ExitPort.h"

namespace dd {

void ExitPort::ChangeDoubleOutExport(i16 Index) { }
void ExitPort::MoveDoubleOutPos(i32 lngPos) { }
void ExitPort::SetDoubleOutAnchor(i32 lngPos) { }
void ExitPort::SetDoubleOutSwitchWL(double WaveLength) { }
Bool16 ExitPort::SetDoubleOut(i16 Index) { return {}; }
void ExitPort::SetSwitchExport(i16 n) { }

}  // namespace dd
