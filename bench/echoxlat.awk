# The conversion echoxlat makes, written in awk, for bench/run.sh to time
# the program against a plain script that does the same work.  Gives the
# same AREAS.BBS for the generated configurations (run.sh checks it).
#
#     LC_ALL=C awk -v sysop="Sysop Name" [-v no_dollar=1] -f echoxlat.awk squish.cfg >AREAS.BBS
BEGIN { ws = "^[ \t\n\v\f\r]+" }

# read_decimal: blanks, one sign, digits; none give 0.
function decimal(s) {
    sub(ws, "", s)
    if (match(s, /^[+-]?[0-9]+/)) return substr(s, 1, RLENGTH) + 0
    return 0
}

# Sets zone, net, node and point (-1 where not given) from the address at
# the start of s, each separator read as a blank.
function address(s,    i) {
    zone = net = node = point = -1
    if (match(s, /[ \t\r\n]/)) s = substr(s, 1, RSTART - 1)
    for (i = length(s); i > 0 && substr(s, i, 1) != "."; --i) ;
    if (i > 0) {
        point = decimal(substr(s, i + 1))
        s = substr(s, 1, i - 1)
        if (s == "") return
    }
    if ((i = index(s, ":")) > 0) {
        zone = decimal(substr(s, 1, i - 1) " " substr(s, i + 1))
        s = substr(s, i + 1)
    }
    if ((i = index(s, "/")) > 0) {
        net = decimal(substr(s, 1, i - 1) " " substr(s, i + 1))
        s = substr(s, i + 1)
    }
    node = decimal(s)
}

# The length of the option at the start of s: to the next blank, a quoted
# part with its partner taken whole.
function option_length(s,    i, n, c, rest, q) {
    n = length(s)
    for (i = 1; i <= n; ++i) {
        c = substr(s, i, 1)
        if (c == " " || c == "\t") break
        if (c == "\"" && (q = index(substr(s, i + 1), "\"")) > 0) i += q
    }
    return i - 1
}

{
    gsub(/\r/, "")
    if ((z = index($0, "\032")) > 0) { $0 = substr($0, 1, z - 1); stop = 1 }
    line = $0
    sub(ws, "", line)
    if (substr(line, 1, 1) == ";") { if (stop) exit; next }
    keyword = tolower(substr(line, 1, 8))
    if (substr(keyword, 1, 6) == "origin") {
        text = substr(line, 7)
        sub(ws, "", text)
        printf "%s ! %s\r\n", text, sysop
        seen = 1
    } else if (keyword == "echoarea") {
        if (!seen) {
            print "Origin must be defined before echoareas" >"/dev/stderr"
            exit 3
        }
        rest = substr(line, 9)
        sub(ws, "", rest)
        tag = rest; if (match(rest, /[ \t]/)) tag = substr(rest, 1, RSTART - 1)
        rest = substr(rest, length(tag) + 1)
        sub(ws, "", rest)
        path = rest; if (match(rest, /[ \t]/)) path = substr(rest, 1, RSTART - 1)
        rest = substr(rest, length(path) + 1)
        primary = 0
        for (;;) {
            sub(ws, "", rest)
            if (substr(rest, 1, 1) != "-") break
            kind = substr(rest, 2, 1)
            if (kind == "0") path = "#" path
            else if (kind == "$" && !no_dollar) {
                if (substr(path, 1, 1) != "$" && substr(path, 2, 1) != "$") path = "$" path
            } else if (kind == "p" || kind == "P") {
                address(substr(rest, 3))
                pz = zone; pn = net; pd = node
                primary = 1
            }
            rest = substr(rest, option_length(rest) + 1)
        }
        prefix = ""
        if (primary && rest != "" && substr(rest, 1, 1) != ";") {
            address(rest)
            if (zone == -1 && pz != -1) prefix = prefix pz ":"
            if (net == -1 && pn != -1) prefix = prefix pn "/"
            if (node == -1 && pd != -1) prefix = prefix pd
        }
        printf "%-25s %-18s %s%s\r\n", path, tag, prefix, rest
    }
    if (stop) exit
}
