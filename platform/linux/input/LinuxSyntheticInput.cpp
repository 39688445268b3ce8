/*
 * Chooses between two input backends when Open is called and from then on forwards every request
 * to the chosen one. Callers see a single SyntheticInput and need not know which backend answered.
 * Until an Open has succeeded, Send, MovePointer and Scroll return false.
 */
#include "platform/linux/input/LinuxSyntheticInput.h"

#include <utility>

#include "platform/linux/input/UinputSyntheticInput.h"
#include "platform/linux/input/XTestSyntheticInput.h"
#include "platform/linux/system/TextConvert.h"

namespace {

class FallbackInput final : public SyntheticInput {
 public:
  FallbackInput(std::unique_ptr<SyntheticInput> preferred, std::unique_ptr<SyntheticInput> fallback)
      : m_preferred(std::move(preferred)), m_fallback(std::move(fallback)) {}

  bool Open(std::string& whyNot) override {
    // A choice once made is kept: a later Open does not go back to the preferred backend, even if
    // that could be opened by then.
    if (m_open != nullptr) return true;
    std::string preferredWhy;
    if (m_preferred->Open(preferredWhy)) {
      m_open = m_preferred.get();
      return true;
    }
    std::string fallbackWhy;
    if (m_fallback->Open(fallbackWhy)) {
      m_open = m_fallback.get();
      return true;
    }
    // Both reasons are needed only here. When the fallback opens, the preferred backend's reason
    // is dropped and whyNot stays untouched.
    whyNot = "Switches cannot act as keys: " + preferredWhy + "; and " + fallbackWhy + ".";
    return false;
  }

  bool Send(InputKey key, bool down) override {
    return m_open != nullptr && m_open->Send(key, down);
  }
  bool MovePointer(int dx, int dy) override {
    return m_open != nullptr && m_open->MovePointer(dx, dy);
  }
  bool Scroll(int steps) override { return m_open != nullptr && m_open->Scroll(steps); }

 private:
  std::unique_ptr<SyntheticInput> m_preferred;
  std::unique_ptr<SyntheticInput> m_fallback;
  // Points into one of the two owners above and owns nothing; null means that neither has opened
  // yet.
  SyntheticInput* m_open = nullptr;
};

}  // namespace

std::unique_ptr<SyntheticInput> MakeFallbackInput(std::unique_ptr<SyntheticInput> preferred,
                                                  std::unique_ptr<SyntheticInput> fallback) {
  return std::make_unique<FallbackInput>(std::move(preferred), std::move(fallback));
}

std::unique_ptr<SyntheticInput> MakeSyntheticInput(ProductVariant variant) {
  const VariantProfile& profile = ProfileOf(variant);
  return MakeFallbackInput(
      std::make_unique<UinputSyntheticInput>(Utf16ToUtf8(profile.displayName),
                                             std::string(profile.commandName) + " --setup --keys"),
      std::make_unique<XTestSyntheticInput>());
}
