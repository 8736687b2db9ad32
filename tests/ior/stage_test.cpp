/*
 * Checks the table that runs registered callbacks for each stage, first on local tables and then
 * on the process-wide one, and finally the version call. Recorders append to one shared log, so a
 * test clears it and then reads the run order from it. Additions to the process table stay for the
 * rest of the process, so tests that expect only the broker's entries need a process where no
 * other test has added any.
 */
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/version.h"
#include "vantrel_core/transports/iiop/iiop_binding.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_server.h"

#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_server.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Every recorder notes its own number and the stage it was given.
std::vector<std::pair<int, Vantrel::ULong>> calls;

// A callback gets nothing but the stage, so the number is a template argument: each N yields a
// separate function with its own address, which the tests also compare against the table's slots.
template <int N> void recorder(Vantrel::Stage stage) {
  calls.emplace_back(N, stage);
}

typedef std::vector<std::pair<int, Vantrel::ULong>> Log;

struct StageCase {
  Vantrel::ULong stage;
  Log expected;
};

TEST(StageTable, RunsForwardExceptShutdownWhichRunsInReverse) {
  _Vantrel_StageTable table;
  EXPECT_EQ(table.install(&recorder<1>), 0);
  EXPECT_EQ(table.install(&recorder<2>), 0);
  EXPECT_EQ(table.install(&recorder<3>), 0);
  ASSERT_EQ(table.count(), 3u);
  EXPECT_EQ(table.at(0), &recorder<1>);
  EXPECT_EQ(table.at(2), &recorder<3>);
  EXPECT_EQ(table.at(3), nullptr);

  StageCase const cases[] = {
      {0, {{1, 0}, {2, 0}, {3, 0}}},
      {1, {{3, 1}, {2, 1}, {1, 1}}},
      {2, {{1, 2}, {2, 2}, {3, 2}}},
      // A stage value beyond the three is passed through, in registration order.
      {7, {{1, 7}, {2, 7}, {3, 7}}},
  };
  for (StageCase const& c : cases) {
    calls.clear();
    table.run(static_cast<Vantrel::Stage>(c.stage));
    EXPECT_EQ(calls, c.expected) << "stage " << c.stage;
  }
}

TEST(StageTable, RunningAStageAgainRerunsEveryCallback) {
  _Vantrel_StageTable table;
  table.install(&recorder<1>);
  table.install(&recorder<2>);
  calls.clear();
  // The log is not cleared between the two runs, so a table that remembered a finished stage would
  // leave two entries instead of four.
  table.run(Vantrel::stage_startup);
  table.run(Vantrel::stage_startup);
  EXPECT_EQ(calls, (Log{{1, 0}, {2, 0}, {1, 0}, {2, 0}}));
}

TEST(StageTable, EmptyTableRunsNothing) {
  _Vantrel_StageTable table;
  calls.clear();
  // Shutdown walks backwards, so the empty table is tried in that direction too.
  table.run(Vantrel::stage_shutdown);
  table.run(Vantrel::stage_startup);
  EXPECT_TRUE(calls.empty());
}

TEST(StageTable, FortyFirstRegistrationFailsTheAssertion) {
  _Vantrel_StageTable table;
  for (int i = 0; i < 40; ++i) {
    // Duplicates are not merged: the same function fills forty slots. The next install then finds
    // fcount at 40, and 40 < 40 fails.
    table.install(&recorder<1>);
  }
  EXPECT_EQ(table.count(), 40u);
  EXPECT_DEATH(table.install(&recorder<2>),
               "failed assertion `fcount < sizeof\\(funcs\\) / sizeof\\(funcs\\[0\\]\\)'");
}

TEST(ProcessStageTable, OverflowsAfterFortyRegistrationsInAll) {
  Vantrel::ULong already = Vantrel::stage_table().count();
  // Load-time registrations count towards the forty; with the broker's 12 in place, the loop adds
  // 28.
  for (Vantrel::ULong i = already; i < 40; ++i) {
    EXPECT_EQ(Vantrel::installCallback(&recorder<1>), 0);
  }
  EXPECT_DEATH(Vantrel::installCallback(&recorder<2>),
               "failed assertion `fcount < sizeof\\(funcs\\) / sizeof\\(funcs\\[0\\]\\)'");
}

// The broker's modules are registered at load time, in their fixed order.
TEST(ProcessStageTable, HoldsTheBrokerRegistrationsInOrder) {
  Vantrel::StageCallback const expected[] = {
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
  _Vantrel_StageTable const& table = Vantrel::stage_table();
  // A mismatch must stop the test here, since the loop indexes expected by the table's count and a
  // longer table would read past the array.
  ASSERT_EQ(table.count(), sizeof(expected) / sizeof(expected[0]));
  for (Vantrel::ULong i = 0; i < table.count(); ++i) {
    EXPECT_EQ(table.at(i), expected[i]) << "slot " << i;
  }
}

TEST(ProcessStageTable, LaterRegistrationsRunAfterTheBrokerAtStartAndFirstAtShutdown) {
  Vantrel::ULong broker = Vantrel::stage_table().count();
  Vantrel::installCallback(&recorder<1>);
  Vantrel::installCallback(&recorder<2>);
  EXPECT_EQ(Vantrel::stage_table().count(), broker + 2);

  calls.clear();
  // The broker's callbacks do not write to the log, so only the two recorders appear, in
  // registration order here and reversed at shutdown.
  Vantrel::runCallbacks(Vantrel::stage_startup);
  EXPECT_EQ(calls, (Log{{1, 0}, {2, 0}}));
  // The broker's callbacks ran too: the exception ids are in place.
  EXPECT_EQ(
      std::string(
          _Vantrel_SystemException(_Vantrel_SystemException::Internal)._repository_id().c_str()),
      "IDL:CORBA/Internal:1.0");

  calls.clear();
  Vantrel::runCallbacks(Vantrel::stage_shutdown);
  EXPECT_EQ(calls, (Log{{2, 1}, {1, 1}}));
}

TEST(Version, IsTwoZeroZeroOfTheRecordedDate) {
  // The outputs start with values the call must overwrite, so an output left untouched fails the
  // checks.
  Vantrel::ULong major = 9, minor = 9, patch = 9;
  _Vantrel_String date("stale");
  Vantrel::version(major, minor, patch, date);
  EXPECT_EQ(major, 2u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(patch, 0u);
  ASSERT_FALSE(date.is_null());
  EXPECT_STREQ(date.c_str(), "Mon Nov 20 13:43:05 PST 1995");
}

} // namespace
