/*
 * Counts references to a body and deletes it with the last.
 */
#include "vantrel_core/include/jacl/krmb_body.h"

KRMB_Body::~KRMB_Body() = default;

void KRMB_Body::reference() {
  pd_count.inc();
}

void KRMB_Body::unreference() {
  if (pd_count.dec() == 1) {
    delete this;
  }
}
