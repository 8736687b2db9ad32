#include "vantrel_core/plax/vantrel/stage.h"

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/iiop/iiop_binding.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"

// The process-wide table and the broker's registrations live in this one file: their order is
// this list's, whatever order the static initialisers of other files run in, and the linker
// cannot keep the table while dropping the registrations.
namespace {
_Vantrel_StageTable process_table;

Vantrel::StageCallback const broker_callbacks[] = {
    &_IOP_IOR::callback,
    &_IOP_ProfileBase::callback,
    &_IOP_ProfileFactory::callback,
    &SOA::callback,
    &_Vantrel_SystemException::instantCallback,
    &_ZEL_Mapping::startup,
    &UsbIOP_Transport::Server::startup,
    &_UsbIOP_BindingInfo::startup,
    &IIOP_Transport::Server::callback,
    &IIOP_Transport::Info::callback,
    &UsbIOP_Transport::Info::startup,
    &_IIOP_BindingInfo::callback,
};

int install_broker_callbacks() {
  for (Vantrel::StageCallback callback : broker_callbacks) {
    Vantrel::installCallback(callback);
  }
  return 0;
}

[[maybe_unused]] int const installed = install_broker_callbacks();
} // namespace

_Vantrel_StageTable& Vantrel::stage_table() {
  return process_table;
}
