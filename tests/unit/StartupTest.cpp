/*
 * Runs BeginStartup with a fake executable path and a fake instance lock, then checks the outcome,
 * the variant and display name left in RuntimeState, and the calls the lock saw. The path decides
 * first: when it names no variant, the state stays as it was and the lock is not touched. Once a
 * variant is found, only the answer kAlreadyClaimed stops the run. The table test looks at the
 * state after the return, so a second test hooks into the claim itself to check the order of the
 * steps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/Startup.h"
#include "tests/support/Fakes.h"

namespace {

struct StartupCase {
  const char* name;
  const char16_t* path;
  // What the fake lock answers if asked. In the rows that expect kNoVariant it has no effect,
  // since no claim is made there.
  InstanceLock::Claim claim;
  StartupOutcome expected;
  std::optional<ProductVariant> storedVariant;  // nothing: start-up stores none
  const char* claimedName;                      // nullptr: no claim is made
};

// The match ignores case, as DRAVMINO.EXE shows, but needs the whole token: the 8.3 alias
// KORVEL~1.EXE cuts it short and so selects no variant.
const StartupCase kCases[] = {
    {"no token", u"/opt/switch/switch.exe", InstanceLock::Claim::kClaimed,
     StartupOutcome::kNoVariant, std::nullopt, nullptr},
    {"short alias", u"C:\\PROGRA~1\\KORVEL~1.EXE", InstanceLock::Claim::kClaimed,
     StartupOutcome::kNoVariant, std::nullopt, nullptr},
    {"empty path", u"", InstanceLock::Claim::kClaimed, StartupOutcome::kNoVariant, std::nullopt,
     nullptr},
    {"first Korvelanix", u"/opt/switch/korvelanix.exe", InstanceLock::Claim::kClaimed,
     StartupOutcome::kRun, ProductVariant::Korvelanix, "ClaimName(KORVELANIX_EXE_Mutex)"},
    {"first Dravmino", u"C:\\x\\DRAVMINO.EXE", InstanceLock::Claim::kClaimed, StartupOutcome::kRun,
     ProductVariant::Dravmino, "ClaimName(DRAVMINO_EXE_Mutex)"},
    {"second Korvelanix", u"/opt/switch/korvelanix.exe", InstanceLock::Claim::kAlreadyClaimed,
     StartupOutcome::kAlreadyRunning, ProductVariant::Korvelanix,
     "ClaimName(KORVELANIX_EXE_Mutex)"},
    {"second Dravmino", u"/opt/switch/dravmino.exe", InstanceLock::Claim::kAlreadyClaimed,
     StartupOutcome::kAlreadyRunning, ProductVariant::Dravmino, "ClaimName(DRAVMINO_EXE_Mutex)"},
    // A lock that cannot tell must not keep the program from running.
    {"claim failed", u"/opt/switch/dravmino.exe", InstanceLock::Claim::kFailed,
     StartupOutcome::kRun, ProductVariant::Dravmino, "ClaimName(DRAVMINO_EXE_Mutex)"},
};

TEST(BeginStartup, SelectsStoresAndClaimsByThePath) {
  for (const StartupCase& c : kCases) {
    SCOPED_TRACE(c.name);
    RuntimeState state;
    state.variant = static_cast<ProductVariant>(-1);  // tells "stored" from "left alone"
    FakeProcessInfo process;
    process.path = c.path;
    FakeInstanceLock lock;
    lock.result = c.claim;

    EXPECT_EQ(BeginStartup(state, process, lock), c.expected);

    if (c.storedVariant) {
      EXPECT_EQ(state.variant, *c.storedVariant);
      EXPECT_EQ(state.displayName, ProfileOf(*c.storedVariant).displayName);
    } else {
      EXPECT_EQ(state.variant, static_cast<ProductVariant>(-1));
      EXPECT_EQ(state.displayName, nullptr);
    }
    if (c.claimedName) {
      // Comparing the whole list also rules out a second claim or any other recorded lock call
      // before BeginStartup returns.
      EXPECT_EQ(lock.calls.Entries(), std::vector<std::string>{c.claimedName});
    } else {
      EXPECT_EQ(lock.calls.Size(), 0u);
    }
  }
}

// Whatever the lock does with the claim, the variant and its name are in place before it.
TEST(BeginStartup, StoresTheVariantAndNameBeforeClaiming) {
  RuntimeState state;
  FakeProcessInfo process;
  process.path = u"/opt/switch/korvelanix.exe";
  FakeInstanceLock lock;
  // Starts empty, so the test also fails if the hook below never runs.
  std::optional<ProductVariant> variantAtClaim;
  const char16_t* nameAtClaim = nullptr;
  lock.onCall = [&](const std::string&) {
    variantAtClaim = state.variant;
    nameAtClaim = state.displayName;
  };

  BeginStartup(state, process, lock);

  EXPECT_EQ(variantAtClaim, ProductVariant::Korvelanix);
  EXPECT_EQ(nameAtClaim, ProfileOf(ProductVariant::Korvelanix).displayName);
}

}  // namespace
