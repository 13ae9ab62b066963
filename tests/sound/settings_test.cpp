// The card settings: defaults and setters, and the ULTRASND getters over
// the program's DOS environment block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sound/card/settings.h"
#include "sound/sound.h"
#include "support/test_machine.h"

using namespace sound;

namespace {

testing_support::TestMachine* BootWith(std::vector<std::string> environment) {
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.environment = std::move(environment);
  return new testing_support::TestMachine(config);
}

TEST(CardSettings, UltrasndGetters) {
  struct Case {
    std::vector<std::string> environment;
    uint16_t port, dma, irq;
  } cases[] = {
      {{"ULTRASND=220,1,1,11,7"}, 0x220, 1, 11},
      {{"ULTRASND=240,5,5,7,7"}, 0x240, 5, 7},
      {{"PATH=/bin", "ULTRAS=1", "ULTRASND=260,3,3,15,15"}, 0x260, 3, 15},
      {{"ULTRASND2=220,1,1,11,7"}, 0, 0, 0},
      {{"ultrasnd=220,1,1,11,7"}, 0, 0, 0},
      {{}, 0, 0, 0},
      // Our choices where the value leaves the usual form: a port
      // character outside 1–6 is no port; a one-digit field at the end is
      // that digit; a field that is not there is 0.
      {{"ULTRASND=290,1,1,11,7"}, 0, 1, 11},
      {{"ULTRASND=220,1,1,5"}, 0x220, 1, 5},
      {{"ULTRASND=220"}, 0x220, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.empty() ? "empty" : c.environment.back());
    std::unique_ptr<testing_support::TestMachine> m(BootWith(c.environment));
    ResetCardSettings();
    EXPECT_EQ(GetUltrasndPort(), c.port);
    EXPECT_EQ(GetUltrasndDma(), c.dma);
    EXPECT_EQ(GetUltrasndIrq(), c.irq);
    // The getters only read: the settings keep their defaults.
    EXPECT_EQ(GusBase, 0x220);
    EXPECT_EQ(GusIrq, 0);
    EXPECT_EQ(GusDma, 0);
  }
}

TEST(CardSettings, EnvValueCopiesAtMostTheLimit) {
  std::unique_ptr<testing_support::TestMachine> m(
      BootWith({"PATH=/usr/bin", "ULTRASND=220,1,1,11,7,extra"}));
  GetUltrasndPort();
  EXPECT_STREQ(EnvValueBuffer, "220,1,1,11,7");
  const uint8_t path[] = {4, 'P', 'A', 'T', 'H'};
  char buffer[8];
  GetEnvValue(path, buffer, 3);
  EXPECT_STREQ(buffer, "/us");
  const uint8_t missing[] = {3, 'F', 'O', 'O'};
  GetEnvValue(missing, buffer, 3);
  EXPECT_STREQ(buffer, "");
}

TEST(CardSettings, DefaultsAndSetters) {
  ResetCardSettings();
  EXPECT_EQ(GusBase, 0x220);
  EXPECT_EQ(GusIrq, 0);
  EXPECT_EQ(GusDma, 0);
  EXPECT_EQ(lineInOption, 1);
  EXPECT_EQ(micOption, 0);
  SetGusBase(0x240);
  SetGusIrq(11);
  SetGusDma(5);
  SetLineIn(1);
  SetMicIn(1);
  EXPECT_EQ(GusBase, 0x240);
  EXPECT_EQ(GusIrq, 11);
  EXPECT_EQ(GusDma, 5);
  EXPECT_EQ(lineInOption, 0);  // line input on
  EXPECT_EQ(micOption, 4);
  SetLineIn(0);
  SetMicIn(0);
  EXPECT_EQ(lineInOption, 1);
  EXPECT_EQ(micOption, 0);
  ResetCardSettings();
}

}  // namespace
