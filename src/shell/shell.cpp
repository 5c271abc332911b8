#include "shell/shell.h"

namespace norv {

Shell& shell() {
  static Shell* instance = new Shell();  // never destroyed: detached tasks may still ask
  return *instance;
}

}  // namespace norv
