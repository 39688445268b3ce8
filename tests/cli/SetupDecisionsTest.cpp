// The set-up command's decisions, as tables: which devices may have a rule and what the rule
// says, the interface list as udev computes it, the autostart texts, and whose login the
// autostart is for.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/setup/Autostart.h"
#include "platform/linux/setup/BoxCheck.h"
#include "platform/linux/setup/InvokingUser.h"
#include "platform/linux/setup/UdevRule.h"
#include "platform/linux/usb/UsbIdentification.h"
#include "tests/support/Process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the rule and autostart
// -------------------------------------------------------------------------------

TEST(UdevRule, GrantsTheSeatExactlyTheBoxesAndNamesTheirProduct) {
  // The first and third boxes differ only in the name, "1-2" against "1-4", which the rule text
  // does not carry, so they must collapse into one line. The Dravmino box is given second but is
  // expected first, which shows that the order comes from the sorting and not from the input.
  const std::string text =
      UdevRuleText({{ProductVariant::Korvelanix, 0x1209, 0x5701, "1-2", ":ff0000:"},
                    {ProductVariant::Dravmino, 0x04d8, 0xef7a, "1-3", ":ff0000:"},
                    {ProductVariant::Korvelanix, 0x1209, 0x5701, "1-4", ":ff0000:"}});
  // Each line matches the ids and the interface list that udev sees.
  const std::string dravmino =
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04d8\", "
      "ATTR{idProduct}==\"ef7a\", ENV{ID_USB_INTERFACES}==\":ff0000:\", TAG+=\"uaccess\", "
      "ENV{KSW_INTERFACE_GUID}=\"{6994685B-E45C-41DB-8F3B-2CEEF47594F4}\"\n";
  const std::string korvelanix =
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1209\", "
      "ATTR{idProduct}==\"5701\", ENV{ID_USB_INTERFACES}==\":ff0000:\", TAG+=\"uaccess\", "
      "ENV{KSW_INTERFACE_GUID}=\"{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}\"\n";
  // Sorted by product, each box once, and no mode anywhere.
  const auto d = text.find(dravmino);
  const auto k = text.find(korvelanix);
  // Both searches must have succeeded before the positions are compared: npos is the largest
  // size_t, so a missing korvelanix line would still satisfy the EXPECT_LT below, and k + 1 would
  // wrap to 0.
  ASSERT_NE(d, std::string::npos) << text;
  ASSERT_NE(k, std::string::npos) << text;
  EXPECT_LT(d, k);
  // Searching from k + 1 skips the match already found, so npos here means that the line occurs
  // once.
  EXPECT_EQ(text.find(korvelanix, k + 1), std::string::npos);
  EXPECT_EQ(text.find("MODE"), std::string::npos);
}

// Round trip through the rule file's text: UdevRuleText writes it, BoxesInRuleText parses it, and
// writing the result again must give the same bytes. The boxes here have empty names because a
// rule line has no place for one.
TEST(UdevRule, AnEarlierRuleFileIsReadBackSoASecondBoxAddsToIt) {
  // Two models under the same ids are two lines.
  const std::vector<AttachedBox> boxes = {
      {ProductVariant::Dravmino, 0x04d8, 0xef7a, "", ":ff0000:"},
      {ProductVariant::Korvelanix, 0x1209, 0x5701, "", ":ff0000:"},
      {ProductVariant::Korvelanix, 0x1209, 0x5701, "", ":ff0000:ff5d01:"}};
  const std::string text = UdevRuleText(boxes);
  // Starts at -1, a value the parser cannot leave as a count, so the 1 expected below has to be
  // stored by the call and not added to what was there.
  int ignored = -1;
  // Three things are appended to the valid lines, but the count expected is 1: the garbage line is
  // counted as ignored, while the comment and the blank line are passed over silently.
  const std::vector<AttachedBox> back =
      BoxesInRuleText(text + "garbage line\n# comment\n\n", &ignored);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(ignored, 1);
  EXPECT_EQ(UdevRuleText(back), text);
  // A rule that grants access by mode and names no product GUID yields no box. The count argument
  // is optional and is left out here.
  EXPECT_TRUE(BoxesInRuleText("SUBSYSTEM==\"usb\", MODE=\"0666\"\n").empty());
  // A line that matches the ids alone (as an earlier set-up wrote them) is not taken back: it
  // would open every device under those ids.
  const std::string idsAlone =
      "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1209\", "
      "ATTR{idProduct}==\"5701\", TAG+=\"uaccess\", "
      "ENV{KSW_INTERFACE_GUID}=\"{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}\"\n";
  EXPECT_TRUE(BoxesInRuleText(idsAlone, &ignored).empty());
  // Still 1 after a second call with the same variable, so the count is per call and does not
  // accumulate.
  EXPECT_EQ(ignored, 1);
}

// Four devices give three boxes: 1-1 has a GUID of neither product, 1-2 gives one box, 1-3 gives
// two because it names both products, and 1-4 did not answer and has no GUIDs to match.
TEST(UdevRule, BoxesAreTheDevicesThatNameAProductsGuid) {
  const Guid dravmino = ProfileOf(ProductVariant::Dravmino).deviceInterfaceGuid;
  const Guid korvelanix = ProfileOf(ProductVariant::Korvelanix).deviceInterfaceGuid;
  const Guid other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::vector<AttachedUsbDevice> devices(4);
  devices[0] = {"1-1", 0x1111, 0x0001, {{0, other}}};
  devices[1] = {"1-2", 0x1209, 0x5701, {{0, korvelanix}}};
  devices[2] = {"1-3", 0x04d8, 0xef7a, {{1, other}, {0, dravmino}, {2, korvelanix}}};
  devices[3] = {"1-4", 0x2222, 0x0002, {}, DeviceProblem::kUnanswered};
  const std::vector<AttachedBox> boxes = BoxesAmong(devices);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].name, "1-2");
  EXPECT_EQ(boxes[0].variant, ProductVariant::Korvelanix);
  EXPECT_EQ(boxes[1].name, "1-3");
  // The GUID list of 1-3 starts with a foreign entry, which must not end the search. Its two boxes
  // follow the order in which the device lists the product GUIDs.
  EXPECT_EQ(boxes[1].variant, ProductVariant::Dravmino);
  EXPECT_EQ(boxes[2].name, "1-3");
  EXPECT_EQ(boxes[2].variant, ProductVariant::Korvelanix);
  // The ids come from the device and not from the product: this Korvelanix box has vendor 04d8,
  // although the other one in the list has 1209.
  EXPECT_EQ(boxes[2].vendorId, 0x04d8);
}

TEST(UdevRule, ReloadsAndTriggersExactlyTheBoxes) {
  // Two products under the same ids need one trigger, since the trigger selects devices by
  // idVendor and idProduct alone. The reload has to come first, because the trigger makes udev
  // apply the rules it has loaded at that moment. The change action reaches a box that is already
  // plugged in.
  const auto commands = UdevadmCommands(
      {{ProductVariant::Dravmino, 0x04d8, 0xef7a}, {ProductVariant::Korvelanix, 0x04d8, 0xef7a}});
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"udevadm", "control", "--reload"}));
  EXPECT_EQ(commands[1], (std::vector<std::string>{
                             "udevadm", "trigger", "--action=change", "--subsystem-match=usb",
                             "--attr-match=idVendor=04d8", "--attr-match=idProduct=ef7a"}));
}

TEST(Autostart, EntryRunsTheProductsProgramQuotedWhereNeeded) {
  EXPECT_EQ(AutostartFileName(ProductVariant::Korvelanix), "korvelanix.desktop");
  EXPECT_EQ(AutostartFileName(ProductVariant::Dravmino), "dravmino.desktop");
  const std::string entry =
      AutostartEntryText(ProductVariant::Korvelanix, "/usr/lib/switchbox-utility/korvelanix.exe");
  // Finding the text at position 0 checks that the entry begins with the group header, which has
  // to precede its keys.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  // The newline on each side pins the whole line, so an argument after the path, or quotes around
  // a path that needs none, would fail the test.
  EXPECT_NE(entry.find("\nExec=/usr/lib/switchbox-utility/korvelanix.exe\n"), std::string::npos);
  EXPECT_NE(entry.find("\nName[ja]=ポルカリンクスUSB ユーティリティ\n"), std::string::npos);

  EXPECT_EQ(DesktopExecArgument("/opt/a b/korvelanix.exe"), "\"/opt/a b/korvelanix.exe\"");
  // Two layers of escaping meet here. Quoting puts a backslash before $ and the double quote, and
  // the desktop file's string rules then double each backslash. Without the C++ escapes,
  // /opt/$x"/k.exe becomes "/opt/\\$x\\"/k.exe", outer quotes included.
  EXPECT_EQ(DesktopExecArgument("/opt/$x\"/k.exe"), "\"/opt/\\\\$x\\\\\"/k.exe\"");
  // A percent sign starts a field code in an Exec line, so a literal one is written twice.
  EXPECT_EQ(DesktopExecArgument("/opt/100%/k.exe"), "\"/opt/100%%/k.exe\"");
}

TEST(Autostart, TheSiblingProgramServesTheOtherProduct) {
  EXPECT_EQ(ProductProgramPath("/usr/lib/s/korvelanix.exe", ProductVariant::Dravmino),
            "/usr/lib/s/dravmino.exe");
  // A program asked for its own product keeps its path as it is, even under another file name and
  // in capitals, instead of being sent to a korvelanix.exe that may not exist there.
  EXPECT_EQ(ProductProgramPath("/opt/OLD_KORVELANIX.EXE", ProductVariant::Korvelanix),
            "/opt/OLD_KORVELANIX.EXE");
}

// ---- the interface list and the box check ----------------------------------------------------

Bytes Device(std::uint8_t deviceClass = 0x00) {
  // A USB device descriptor of 18 bytes. The class is byte 4, and the 16-bit ids are
  // little-endian: 0x09, 0x12 is vendor 1209 and 0x01, 0x57 is product 5701. The last byte
  // declares one configuration even in rows that append a second, whose interfaces are expected to
  // be found all the same.
  return {18, 0x01, 0x00, 0x02, deviceClass, 0, 0, 64, 0x09, 0x12, 0x01, 0x57, 0, 1, 1, 2, 3, 1};
}
Bytes Config(std::uint8_t value, std::uint8_t interfaces) {
  return {9, 0x02, 0, 0, interfaces, value, 0, 0x80, 50};  // wTotalLength is not looked at
}
Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t cls,
                std::uint8_t subclass = 0, std::uint8_t protocol = 0) {
  // Nine bytes, with class, subclass and protocol at offsets 5, 6 and 7. These three form one
  // entry of the interface list, such as ff0000 for a vendor-specific interface with both
  // defaults.
  return {9, 0x04, number, alternate, 1, cls, subclass, protocol, 0};
}
// Besides being realistic, the 7 bytes after an interface descriptor make it visible to udev: 9 +
// 7 = 16 bytes then follow the interface's start, more than the 9 that usb_id requires.
Bytes Endpoint() { return {7, 0x05, 0x81, 0x03, 8, 0, 10}; }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One row: raw descriptors and the list expected from them. An empty optional means that udev sets
// no property at all, which differs from an empty string, where the walk succeeded but met no
// interface.
struct InterfacesCase {
  const char* name;
  Bytes descriptors;
  std::optional<std::string> property;  // as udev's usb_id gives ID_USB_INTERFACES
};

class InterfacesProperty : public testing::TestWithParam<InterfacesCase> {};

TEST_P(InterfacesProperty, IsWhatUdevComputes) {
  EXPECT_EQ(UsbInterfacesProperty(GetParam().descriptors), GetParam().property);
}

// 18 + 9 + 9 + 7 = 43 bytes. Rows that append to it rely on this length: a configuration added
// after it starts at byte 43, and that configuration's first interface at byte 52.
const Bytes kBox = Join({Device(), Config(1, 1), Interface(0, 0, 0xff), Endpoint()});
// A second configuration whose interface descriptor is 8 bytes long, of the HID class, with
// a keyboard's subclass and protocol.
const Bytes kShortKeyboardConfiguration =
    Join({Config(2, 1), Bytes{8, 0x04, 0, 0, 1, 0x03, 0x01, 0x01}, Endpoint()});

// The bare interface appended to kBox starts at byte 43 of 52, so exactly 9 bytes are left and it
// is not seen. In the row with length 200, the descriptor at byte 43 would end far beyond the 57
// bytes given, and the whole result is dropped, including the ff0000 already met. The row names
// become part of the test names, so they must be unique and hold letters, digits or underscores
// only.
INSTANTIATE_TEST_SUITE_P(
    Table, InterfacesProperty,
    testing::Values(InterfacesCase{"TheBox", kBox, ":ff0000:"},
                    InterfacesCase{
                        "AKeyboardAndMouse",
                        Join({Device(), Config(1, 2), Interface(0, 0, 0x03, 0x01, 0x01), Endpoint(),
                              Interface(1, 0, 0x03, 0x01, 0x02), Endpoint()}),
                        ":030101:030102:"},
                    // Each distinct triple once, in the order of first appearance, alternate
                    // settings and later configurations included.
                    InterfacesCase{"RepeatsOnce",
                                   Join({Device(), Config(1, 2), Interface(0, 0, 0xff), Endpoint(),
                                         Interface(1, 0, 0x0e, 0x01), Endpoint(),
                                         Interface(0, 1, 0xff), Endpoint(), Config(2, 1),
                                         Interface(0, 0, 0x08, 0x06, 0x50), Endpoint()}),
                                   ":ff0000:0e0100:080650:"},
                    // usb_id looks at a descriptor only while more than 9 bytes follow its start.
                    InterfacesCase{"ALastBareInterfaceIsNotSeen",
                                   Join({kBox, Interface(1, 0, 0x03, 0x01, 0x01)}), ":ff0000:"},
                    InterfacesCase{"NoInterface", Join({Device(), Config(1, 0), Bytes(10, 0)}), ""},
                    InterfacesCase{"ShorterThanADeviceDescriptor", Bytes(17, 0), std::nullopt},
                    // A short interface descriptor is read all the same, its class taken
                    // from the 9 bytes at its start.
                    InterfacesCase{"AShortInterfaceIsCounted",
                                   Join({kBox, kShortKeyboardConfiguration}), ":ff0000:030101:"},
                    // A length below 3 ends the walk; what was seen stands.
                    InterfacesCase{"ALengthBelowThreeEndsIt",
                                   Join({kBox, Bytes{2, 0x04}, Bytes(12, 0)}), ":ff0000:"},
                    // A length that runs past the file (as usb_id checks it) gives no property.
                    InterfacesCase{"ALengthPastTheEnd",
                                   Join({kBox, Bytes{200, 0x04}, Bytes(12, 0)}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The facts are, in order, the descriptors, whether the interfaces could be asked for a kernel
// driver, and the interfaces that have one bound. The second is needed because an empty driver
// list alone would not tell "none bound" from "not known".
struct RefusalCase {
  const char* name;
  BoxFacts facts;
  std::string refusal;  // empty: a rule may be written
};

class BoxRefusals : public testing::TestWithParam<RefusalCase> {};

// The refusal is compared in full, so a change to the wording in BoxRefusal has to be made in the
// table as well.
TEST_P(BoxRefusals, AcceptOnlyDevicesBuiltLikeTheBox) {
  EXPECT_EQ(BoxRefusal(GetParam().facts), GetParam().refusal);
}

constexpr const char* kOnlyVendor = "; a switch box has vendor-specific interfaces only";

// The class alone decides: a vendor-specific interface with subclass 1 and protocol 2 passes. The
// device's own class counts too, with 00 and ff accepted and 02 refused even though its interface
// is ff. The interface number in a message is the descriptor's own, so the disk in the second
// configuration is again "interface 0". The malformed descriptor is at byte 52 because kBox takes
// 43 bytes and the configuration header 9.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxRefusals,
    testing::Values(
        RefusalCase{"TheBox", {kBox, true, {}}, ""},
        RefusalCase{
            "AVendorSpecificDevice",
            {Join({Device(0xff), Config(1, 1), Interface(0, 0, 0xff, 1, 2), Endpoint()}), true, {}},
            ""},
        RefusalCase{
            "AKeyboard",
            {Join({Device(), Config(1, 1), Interface(0, 0, 0x03, 1, 1), Endpoint()}), true, {}},
            std::string("its interface 0 is of the HID class (03)") + kOnlyVendor},
        RefusalCase{
            "ADiskInASecondConfiguration",
            {Join({kBox, Config(2, 1), Interface(0, 0, 0x08, 0x06, 0x50), Endpoint()}), true, {}},
            std::string("its interface 0 is of the mass storage class (08)") + kOnlyVendor},
        RefusalCase{"AVideoAlternateSetting",
                    {Join({kBox, Interface(0, 1, 0x0e), Endpoint()}), true, {}},
                    std::string("its interface 0 is of the video class (0e)") + kOnlyVendor},
        // The last bare interface that udev does not see is still looked at here.
        RefusalCase{"ALastBareAudioInterface",
                    {Join({kBox, Interface(1, 0, 0x01, 0x01)}), true, {}},
                    std::string("its interface 1 is of the audio class (01)") + kOnlyVendor},
        RefusalCase{
            "ACommunicationsDevice",
            {Join({Device(0x02), Config(1, 1), Interface(0, 0, 0xff), Endpoint()}), true, {}},
            std::string("the device is of the communications (CDC) class (02)") + kOnlyVendor},
        // udev lists it (":ff0000:030101:", a keyboard's entry), so a rule would match it.
        RefusalCase{"AShortInterfaceInASecondConfiguration",
                    {Join({kBox, kShortKeyboardConfiguration}), true, {}},
                    "its descriptors are malformed (an interface descriptor of 8 bytes at byte "
                    "52, not 9)"},
        RefusalCase{"ABoundDriver",
                    {kBox, true, {"interface 0 (usbhid)"}},
                    "a kernel driver is bound to its interface 0 (usbhid); a switch box has none"},
        RefusalCase{"DriversUnknown",
                    {kBox, false, {}},
                    "its interfaces could not be asked for a kernel driver"},
        RefusalCase{"NoDescriptors", {{}, true, {}}, "its descriptors could not be read whole"},
        RefusalCase{"NoInterfaceUdevSees",
                    {Join({Device(), Config(1, 0), Bytes(10, 0)}), true, {}},
                    "udev sees no interface of it"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is the first entry whose class is not ff, with its leading colon, or an empty string
// when there is none. The colon keeps an empty entry distinct from success: ":ff0000::" gives ":"
// and not "".
TEST(BoxRefusals, EveryEntryOfTheListTheRuleMatchesIsVendorSpecific) {
  EXPECT_EQ(NonVendorInterfaceEntry(":ff0000:"), "");
  EXPECT_EQ(NonVendorInterfaceEntry(":ff0000:ff0102:"), "");
  EXPECT_EQ(NonVendorInterfaceEntry(":ff0000:030101:"), ":030101");
  EXPECT_EQ(NonVendorInterfaceEntry(":080650:ff0000:"), ":080650");
  EXPECT_EQ(NonVendorInterfaceEntry(":0fff00:"), ":0fff00");  // "ff" elsewhere is not the class
  EXPECT_EQ(NonVendorInterfaceEntry(":ff0000::"), ":");
}

// ---- whose login ------------------------------------------------------------------------------

struct UserIdCase {
  const char* text;
  // Empty when the text must be refused. A plain number could not express that, since 0 is a valid
  // result, root's.
  std::optional<uid_t> uid;
};

TEST(InvokingUser, UserIdsAreDigitsOnlyWithinRange) {
  // Several rows are texts that a strtoul-style parser would accept. It skips leading blanks and
  // takes a sign, and cut to 32 bits "-4294966294" becomes 4294967296 - 4294966294 = 1002, an
  // ordinary user, while "4294967296" becomes 0, root.
  const UserIdCase cases[] = {
      {"1002", 1002},
      {"0", 0},
      {"4294967294", 4294967294u},
      {" +1002", {}},
      {"+1002", {}},
      {"-4294966294", {}},
      {"1002 ", {}},
      {"", {}},
      {"0x10", {}},
      {"4294967295", {}},  // (uid_t)-1: no user
      {"4294967296", {}},
      {"99999999999999999999999", {}},
      {"１０", {}},
  };
  // The quotes in the failure message make leading and trailing blanks visible.
  for (const UserIdCase& c : cases) EXPECT_EQ(ParseUserId(c.text), c.uid) << '"' << c.text << '"';
}

// A null pointer stands for a variable that is not set, as getenv reports it. The last three
// fields have defaults, so a row spells out only what its kind fills in.
struct InvokerCase {
  const char* name;
  uid_t realUid;
  const char* sudoUid;
  const char* sudoUser;
  const char* pkexecUid;
  InvokerRequest::Kind kind;
  uid_t uid = 0;
  std::string userName = {};
  std::string why = {};
};

class Invokers : public testing::TestWithParam<InvokerCase> {};

// The values go to ChooseInvoker as arguments, so these rows need neither root nor changes to the
// test's own environment.
TEST_P(Invokers, AreChosenFromRootsEnvironmentOnly) {
  const InvokerCase& c = GetParam();
  const InvokerRequest request = ChooseInvoker(c.realUid, c.sudoUid, c.sudoUser, c.pkexecUid);
  EXPECT_EQ(request.kind, c.kind);
  // Checked for all kinds, so the fields that a kind does not use must stay at 0 or empty.
  // "SudoUserRoot" shows an exception to expect: the name "root" stays in the request although the
  // kind is kNobody.
  EXPECT_EQ(request.uid, c.uid);
  EXPECT_EQ(request.name, c.userName);
  EXPECT_EQ(request.why, c.why);
}

using K = InvokerRequest::Kind;

// For real uid 0 the order is SUDO_UID, SUDO_USER, PKEXEC_UID. An unset or empty SUDO_UID passes
// the choice on, but a malformed one ends it with kInvalid, so " +1002" does not fall back to
// alice. For uid 1000 the variables are not consulted, even when they name root.
INSTANTIATE_TEST_SUITE_P(
    Table, Invokers,
    testing::Values(InvokerCase{"AUserIsThemselves", 1000, "0", "root", nullptr, K::kSelf},
                    InvokerCase{"SudoUidWins", 0, "1002", "alice", "1003", K::kUid, 1002},
                    InvokerCase{"SudoUser", 0, nullptr, "alice", "1003", K::kName, 0, "alice"},
                    InvokerCase{"AnEmptySudoUidIsUnset", 0, "", "bob", nullptr, K::kName, 0, "bob"},
                    InvokerCase{"Pkexec", 0, nullptr, nullptr, "1003", K::kUid, 1003},
                    InvokerCase{"ASignedSudoUid", 0, " +1002", "alice", nullptr, K::kInvalid, 0, "",
                                "SUDO_UID is not a user id: \" +1002\""},
                    InvokerCase{"AWrappedPkexecUid", 0, nullptr, nullptr, "-4294966294",
                                K::kInvalid, 0, "", "PKEXEC_UID is not a user id: \"-4294966294\""},
                    InvokerCase{"SudoFromRoot", 0, "0", "root", nullptr, K::kNobody},
                    InvokerCase{"SudoUserRoot", 0, nullptr, "root", nullptr, K::kNobody, 0, "root"},
                    InvokerCase{"ARootShell", 0, nullptr, nullptr, nullptr, K::kNobody}),
    [](const auto& info) { return std::string(info.param.name); });

// As root, the sudo or pkexec variables name the invoking user only when they agree with the
// process's audit login id; a fake login id file stands for /proc/self/loginuid.
struct LoginCase {
  const char* name;
  // The id of daemon differs between systems and is looked up when the test runs, hence the
  // placeholder in a table that is built earlier.
  std::optional<std::string> loginUid;  // the file's text ("@": daemon's id); nothing: no file
  bool believed;
};

class LoginIds : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginIds, DecideWhetherRootsSudoVariablesAreBelieved) {
  if (getuid() != 0) GTEST_SKIP() << "the variables count only for root";
  // An account that systems commonly have and that is not root, so no user has to be created for
  // the test.
  const struct passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  // Copied at once, because getpwnam returns static storage that a later lookup in this process
  // may overwrite.
  const uid_t uid = daemon->pw_uid;
  TempDir dir;
  const std::string path = dir.Path() + "/loginuid";
  // Without a text no file is written, and the path passed to InvokingUser then names a file that
  // does not exist.
  if (std::optional<std::string> text = GetParam().loginUid) {
    if (const auto at = text->find('@'); at != std::string::npos) {
      text->replace(at, 1, std::to_string(uid));
    }
    WriteFile(path, *text);
  }
  // One variable carries a value in each round and the other two get nullopt, so each must lead to
  // the user by itself. SUDO_USER holds the name, the other two the number.
  for (const char* variable : {"SUDO_UID", "SUDO_USER", "PKEXEC_UID"}) {
    SCOPED_TRACE(variable);
    ScopedEnv sudoUid("SUDO_UID", std::string_view(variable) == "SUDO_UID"
                                      ? std::optional(std::to_string(uid))
                                      : std::nullopt);
    ScopedEnv sudoUser("SUDO_USER", std::string_view(variable) == "SUDO_USER"
                                        ? std::optional<std::string>("daemon")
                                        : std::nullopt);
    ScopedEnv pkexecUid("PKEXEC_UID", std::string_view(variable) == "PKEXEC_UID"
                                          ? std::optional(std::to_string(uid))
                                          : std::nullopt);
    bool nobody = false;
    std::string why;
    const std::optional<AutostartUser> user = InvokingUser(nobody, why, path.c_str());
    if (GetParam().believed) {
      ASSERT_TRUE(user.has_value()) << why;
      EXPECT_EQ(user->uid, uid);
      EXPECT_FALSE(nobody);
    } else {
      EXPECT_FALSE(user.has_value());
      EXPECT_TRUE(nobody);
      // The message gives both name and number whichever variable was set, so a number has to be
      // resolved to its name and a name to its number before the refusal is worded.
      EXPECT_NE(why.find("names the user daemon (" + std::to_string(uid) + ")"), std::string::npos)
          << why;
    }
  }
}

// 4294967295 is (uid_t)-1, the value the kernel reports when no login id has been set, so it
// counts as no evidence against the variables. A login id of 0 is a real login, root's, and does
// contradict a variable that names daemon. The row with a newline checks that a line ending in the
// file does not spoil the comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginIds,
    testing::Values(LoginCase{"TheSameUser", "@", true},
                    LoginCase{"TheSameUserWithANewline", "@\n", true},
                    // A root shell of another login that kept the variables.
                    LoginCase{"AnotherLogin", "1002", false}, LoginCase{"RootsLogin", "0", false},
                    // No login started the process, or no audit: the variables stand.
                    LoginCase{"Unset", "4294967295", true},
                    LoginCase{"NoFile", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
