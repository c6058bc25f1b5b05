#include "texts/Language.h"

namespace dd {

void Language::ApplyLanguage() { }

}  // namespace dd
