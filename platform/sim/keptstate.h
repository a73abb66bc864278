// What a powered simulated card keeps from one program to the next, the way
// a real card keeps its loaded images while it has power: the card memory
// words its boot checks before loading anything (the software version word
// and the load-CRC slot words) and the configuration of its processor
// modules' FPGAs. The simulated platform of a QORSIM setting writes it to a
// state file when it goes and reads it back when the next program makes its
// cards (Platform::keep_state).
//
// The file is text: a first line naming the format, a "card" line per card
// (device number and type), "word" lines (address and value) and "fpga"
// lines (PM site, word count, the configured image's words) under it, and
// an "end" line with a check sum of everything before it. A file that does
// not read back whole is corrupt: every card then starts powered on, and
// the file is left as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::sim {

class Card;

struct KeptCard {
  int devno = 0;
  int type = 0;
  std::vector<std::pair<uint32_t, uint32_t>> words;         // card memory address, value
  std::vector<std::pair<int, std::vector<uint32_t>>> fpgas; // PM site (0-3), configured image
};

// The card's kept state now.
KeptCard take_kept(Card& card);
// Gives a power-on card the state kept from an earlier program.
void give_kept(Card& card, const KeptCard& kept);

std::string kept_text(const std::vector<KeptCard>& cards);
// The cards of a state file's text; nothing when it is not one whole.
std::optional<std::vector<KeptCard>> read_kept(std::string_view text);

} // namespace qor::sim
