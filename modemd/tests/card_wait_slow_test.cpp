// card_wait gives up after 60 tries a second apart (about a minute: label "slow").
#include "modemd.h"

#include "vgfixture/board_root.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <chrono>

TEST(CardWait, SixtyTriesWithoutTheCardFail)
{
    vgfix::BoardRoot root;
    std::string usb = vgfix::usbDevice(root, 1, 9);
    vgfix::ttyUsbPort(root, usb, 3, 1); // another card's port
    wwan_card card{};
    card.index = 0;
    card.ports.next = card.ports.prev = &card.ports;
    std::snprintf(card.name, sizeof card.name, "wwan0");
    std::snprintf(card.model, sizeof card.model, "mc7710");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, card_wait(&card, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}
