#include "shell/shell.h"

namespace norv {

Shell& shell() {
  static Shell instance;
  return instance;
}

}  // namespace norv
