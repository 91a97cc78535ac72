// What the user reads below "[001] Error al abrir el puerto": the system's
// reason, in the language of the messages locale, and the fix for each
// kind of failure; and what is gathered about the failed path.
#include "serial/open_failure.h"

#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>

#include "app/texts.h"
#include "tests/support/dev_root.h"

namespace {

// Puts the messages locale back however the test ends.
class MessagesLocale {
 public:
  MessagesLocale() : saved_(std::setlocale(LC_MESSAGES, nullptr)) {}
  ~MessagesLocale() { std::setlocale(LC_MESSAGES, saved_.c_str()); }
  bool Set(const char* name) { return std::setlocale(LC_MESSAGES, name) != nullptr; }

 private:
  std::string saved_;
};

// Short words, so that the cases below show the layout of the text; the
// group's name appears twice in the command, as it may in the program's.
constexpr OpenFailureWords kWords{
    "not in {grupo}:", "add {grupo} {grupo}", "login for {grupo}", "busy", "present:", "none"};

TEST(OpenFailureText, GivesTheReasonAndTheFixForEachKindOfFailure) {
  MessagesLocale locale;
  ASSERT_TRUE(locale.Set("C"));
  using M = GroupMembership;
  const std::vector<std::string> two = {"/dev/serial/by-id/usb-1a86-port0", "/dev/ttyUSB0"};
  struct {
    int error;
    const char* group;
    GroupMembership membership;
    std::vector<std::string> ports;
    std::string expected;
  } cases[] = {
      {EACCES, "dialout", M::kNone, two,
       "Permission denied.\n\nnot in dialout:\nadd dialout dialout"},
      // Other distributions name the group otherwise: the device's own is named.
      {EACCES, "uucp", M::kNone, {}, "Permission denied.\n\nnot in uucp:\nadd uucp uucp"},
      {EPERM,
       "dialout",
       M::kNone,
       {},
       "Operation not permitted.\n\nnot in dialout:\nadd dialout dialout"},
      {EACCES, "dialout", M::kAfterNextLogin, {}, "Permission denied.\n\nlogin for dialout"},
      // In the group already, or a group nobody should join, or none known:
      // nothing to suggest.
      {EACCES, "dialout", M::kActive, {}, "Permission denied."},
      {EACCES, "root", M::kNone, {}, "Permission denied."},
      {EACCES, "", M::kUnknown, {}, "Permission denied."},
      {ENOENT, "", M::kUnknown, two,
       "No such file or directory.\n\npresent:\n/dev/serial/by-id/usb-1a86-port0\n/dev/ttyUSB0"},
      {ENOENT, "", M::kUnknown, {}, "No such file or directory.\n\nnone"},
      // A node without its device, and a file that is no terminal.
      {ENXIO,
       "dialout",
       M::kActive,
       {two[1]},
       "No such device or address.\n\npresent:\n/dev/ttyUSB0"},
      {ENOTTY, "users", M::kActive, {}, "Inappropriate ioctl for device.\n\nnone"},
      {EISDIR, "root", M::kUnknown, {}, "Is a directory.\n\nnone"},
      {EBUSY, "dialout", M::kActive, two, "Device or resource busy.\n\nbusy"},
      {EIO, "dialout", M::kActive, two, "Input/output error."},
      {0, "dialout", M::kNone, two, ""},
  };
  for (const auto& c : cases) {
    OpenFailure failure;
    failure.error = c.error;
    failure.group = c.group;
    failure.membership = c.membership;
    failure.ports_present = c.ports;
    EXPECT_EQ(OpenFailureText(failure, kWords), c.expected) << c.error << " " << c.group;
  }
}

// The reasons in the user's language: Debian's libc-l10n holds glibc's
// Spanish messages, and the build tree an es_ES.UTF-8 locale.
TEST(OpenFailureText, SaysTheReasonInSpanishUnderASpanishLocale) {
  MessagesLocale locale;
  ASSERT_TRUE(locale.Set("es_ES.UTF-8")) << "no es_ES.UTF-8 locale (LOCPATH unset?)";
  struct {
    int error;
    const char* expected;
  } cases[] = {
      {EACCES, "Permiso denegado."},
      {ENOENT, "No existe el fichero o el directorio."},
      {EBUSY, "Dispositivo o recurso ocupado."},
  };
  for (const auto& c : cases) {
    OpenFailure failure;
    failure.error = c.error;
    const std::string text = OpenFailureText(failure, texts::kPalabrasFalloApertura);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.expected)
        << "glibc's Spanish messages missing (libc-l10n not installed?)";
  }
}

TEST(ExamineOpenFailure, ReadsTheNodesGroupAndTheUsersPlaceInIt) {
  FakeDevRoot dev;
  ASSERT_FALSE(dev.path().empty());
  const std::string node = dev.Add("ttyUSB0");
  ASSERT_NE(node, "");
  const group* mine = getgrgid(getegid());
  ASSERT_NE(mine, nullptr);

  // The node a new file makes belongs to this process's own group.
  const OpenFailure refused = ExamineOpenFailure(EACCES, node, dev.path());
  EXPECT_EQ(refused.error, EACCES);
  EXPECT_EQ(refused.group, mine->gr_name);
  EXPECT_EQ(refused.membership, GroupMembership::kActive);
  EXPECT_EQ(refused.ports_present, std::vector<std::string>{node});

  // No node, no group; the ports present are still listed.
  const OpenFailure missing = ExamineOpenFailure(ENOENT, dev.path() + "/ttyUSB9", dev.path());
  EXPECT_EQ(missing.group, "");
  EXPECT_EQ(missing.membership, GroupMembership::kUnknown);
  EXPECT_EQ(missing.ports_present, std::vector<std::string>{node});
}

}  // namespace
