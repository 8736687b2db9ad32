#include "vantrel_core/plax/vantrel/stage.h"

#include "oslayer/vantrel_assert.h"

int _Vantrel_StageTable::install(Vantrel::StageCallback callback) {
  VANTREL_ASSERT(fcount < sizeof(funcs) / sizeof(funcs[0]));
  funcs[fcount] = callback;
  ++fcount;
  return 0;
}

void _Vantrel_StageTable::run(Vantrel::Stage stage) const {
  if (stage == Vantrel::stage_shutdown) {
    for (Vantrel::ULong i = fcount; i > 0; --i) {
      funcs[i - 1](Vantrel::stage_shutdown);
    }
    return;
  }
  for (Vantrel::ULong i = 0; i < fcount; ++i) {
    funcs[i](stage);
  }
}

int Vantrel::installCallback(StageCallback callback) {
  return stage_table().install(callback);
}

void Vantrel::runCallbacks(Stage stage) {
  stage_table().run(stage);
}
