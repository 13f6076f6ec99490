# The conversion echoxlat makes, written in awk, for bench/run.sh to time
# the program against a plain script that does the same work.  Gives the
# same AREAS.BBS for the generated configurations (run.sh checks it), which
# hold no descriptions (-$n) and no node-list words that are not addresses.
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

# Reads the word w into wz, wn, wd and wp (empty where not given); returns 0
# for a word that is no address.
function node_word(w,    i) {
    wz = wn = wd = wp = ""
    if (w ~ /^\.[0-9]+$/) { wp = substr(w, 2); return 1 }
    if (w !~ /^([0-9]+:)?([0-9]+\/)?[0-9]+(\.[0-9]+)?$/) return 0
    if ((i = index(w, ":")) > 0) { wz = substr(w, 1, i - 1); w = substr(w, i + 1) }
    if ((i = index(w, "/")) > 0) { wn = substr(w, 1, i - 1); w = substr(w, i + 1) }
    if ((i = index(w, ".")) > 0) { wp = substr(w, i + 1); w = substr(w, 1, i - 1) }
    wd = w
    return 1
}

# Moves the context (cz, cn, cd: "" unknown, "!" lost) past the word that
# node_word read, ok being what it returned.
function follow(ok) {
    if (!ok) { cz = cn = cd = "!"; return }
    if (wz != "") cz = wz
    if (wn != "") cn = wn
    if (wd != "") cd = wd
}

# That word written in full from the context, or "" where a part it takes
# is lost.
function full(ok,    z, n, d) {
    if (!ok) return ""
    z = wz != "" ? wz : cz; n = wn != "" ? wn : cn; d = wd != "" ? wd : cd
    if (z == "!" || n == "!" || d == "!") return ""
    return (z != "" ? z ":" : "") (n != "" ? n "/" : "") d (wp != "" ? "." wp : "")
}

# Writes an area too long for one line as records of at most 254 bytes, cut
# before an address written in full; nodes is the list as configured and
# lead what its first address gains from the primary.
function split_area(head, lead, nodes,    list, at, start, w, ok, f, u, room, width, i, j, fits) {
    list = nodes
    if ((i = index(list, ";")) > 0) list = substr(list, 1, i - 1)
    cz = cn = cd = ""; u = 0; at = 1
    while (match(substr(list, at), /[^ \t]+/)) {
        start = at + RSTART - 1; at = start + RLENGTH; w = substr(list, start, RLENGTH)
        if (u == 0) { follow(node_word(lead w)); ue[0] = at; u = 1; continue }
        ok = node_word(w); f = full(ok)
        if (f != "") { ufe[u] = ue[u] = at; uf[u] = f; ++u } else ue[u - 1] = at
        follow(ok)
    }
    room = 254 - 2 - length(head)
    if (u > 0) ue[u - 1] = length(nodes) + 1
    fits = 0
    for (i = 0; i < u; ++i) {
        uw[i] = i == 0 ? length(lead) + ue[0] - 1 : length(uf[i]) + ue[i] - ufe[i]
        if (uw[i] <= room) fits = 1
    }
    if (!fits) { printf "%s%s%s\r\n", head, lead, nodes; return }
    for (i = 0; i < u; i = j) {
        width = uw[i]
        for (j = i + 1; j < u && width + ue[j] - ue[j - 1] <= room; ++j) width += ue[j] - ue[j - 1]
        if (i == 0) printf "%s%s%s\r\n", head, lead, substr(nodes, 1, ue[j - 1] - 1)
        else printf "%s%s%s\r\n", head, uf[i], substr(nodes, ufe[i], ue[j - 1] - ufe[i])
    }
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
        configured = path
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
        # The "#" marks go in front of the "$" marks, as many as stacked.
        marks = substr(path, 1, length(path) - length(configured))
        hashes = gsub(/#/, "", marks)
        while (hashes-- > 0) marks = "#" marks
        head = sprintf("%-25s %-18s ", marks configured, tag)
        if (length(head) + length(prefix) + length(rest) + 2 <= 254)
            printf "%s%s%s\r\n", head, prefix, rest
        else
            split_area(head, prefix, rest)
    }
    if (stop) exit
}
