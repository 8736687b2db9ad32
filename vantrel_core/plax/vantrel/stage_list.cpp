#include "vantrel_core/plax/vantrel/stage.h"

#include "vantrel_core/plax/vantrel/system_exception.h"

// The process-wide table and every registration of the broker's modules live in this one file:
// within a file, static initialisers run in the order of their definitions, and the linker
// cannot keep the table while dropping the registrations.
namespace {
_Vantrel_StageTable process_table;
} // namespace

_Vantrel_StageTable& Vantrel::stage_table() {
  return process_table;
}

// Registration order.
int _Vantrel_SystemException::dummy =
    Vantrel::installCallback(&_Vantrel_SystemException::instantCallback);
