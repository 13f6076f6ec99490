// Network addresses in the zone:net/node.point notation, and the completion
// of an area's node list from its primary address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A part that the address text did not give holds -1.
struct NetAddress {
    int32_t zone = -1;
    int32_t net = -1;
    int32_t node = -1;
    int32_t point = -1;

    friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// parse_address: reads the address at the start of text; only the part before
// the first space, tab, CR or LF counts.  Never fails: a missing part is -1,
// and an empty text gives node 0 with the rest -1.
// Example: "9:99/20.1" gives {9, 99, 20, 1}; "99/20" gives {-1, 99, 20, -1};
// ".1" gives {-1, -1, -1, 1}.
NetAddress parse_address(std::string_view text);

// qualify_node_list: appends to out the remainder of an area line with its
// first address completed from primary: the zone, net and node that the
// first address lacks and primary has are put in front of the remainder,
// which is otherwise copied unchanged.  A remainder that is empty, or starts
// with ";" and so is only a comment, holds no address and is copied as it
// stands.
// Example: primary 9:99/20, remainder "30 31" appends "9:99/30 31".
void qualify_node_list(const NetAddress& primary, std::string_view remainder, std::string& out);

// One word of a node list as the readers of AREAS.BBS take it: the digits of
// each part the word gives, empty for a part it leaves to the words before
// it.
struct NodeWord {
    bool address = false; // false: the word is not read as an address
    std::string_view zone, net, node, point;
};

// read_node_word: reads one blank-free word of a node list.  An address is
// [zone:][net/]node[.point] or .point, every number one or more digits;
// anything else (a sign, a letter, an empty part, a second ".") is no
// address, and gives address false with every part empty.
// Example: "5020/3" gives net "5020" and node "3"; ".1" gives point "1";
// "2:.1" and "1:2/3@fidonet" are no addresses.
NodeWord read_node_word(std::string_view word);

// One part of what a reader completes the next word of a node list from.
struct NodePart {
    std::string_view digits; // empty: no word gave it, the reader has its own
    bool lost = false;       // a word that is no address came after it
};

// What the words of a node list so far leave for a reader to complete a
// shorthand word from: a word takes every part it does not give itself
// ("715" takes zone and net, ".1" takes zone, net and node).  Readers start
// each line afresh.
struct NodeContext {
    NodePart zone, net, node;
};

// follow_node_word: the context once word has been read.  An address sets
// the parts it gives; a word that is no address may mean anything to a
// reader, so every part is lost after it.
void follow_node_word(NodeContext& context, const NodeWord& word);

// complete_node_word: word with each part it leaves out taken from context,
// so that it reads the same at the start of a line as where it stood.
// Returns false for a word that is no address, or one that would take a
// lost part.  Example: context 2:5020/9696 and "799" give 2:5020/799.
bool complete_node_word(const NodeContext& context, const NodeWord& word, NodeWord& full);

// append_node_word: writes the parts of word that are there in the
// notation: "2:" "5020/" "9696" ".1".  node_word_size is how many bytes
// that takes.
void append_node_word(const NodeWord& word, std::string& out);
size_t node_word_size(const NodeWord& word);
