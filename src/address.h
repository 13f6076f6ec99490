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
