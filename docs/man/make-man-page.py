#!/usr/bin/env python3
"""Writes a manual page (roff, gzip-compressed) from the marked parts of the Markdown docs.

    make-man-page.py --name NAME --summary TEXT --changelog FILE --output PAGE.1.gz
                     [--see-also TEXT] DOC.md...

The docs are the one source of what the page says: a part of a doc between
`<!-- man: HEADING -->` and `<!-- /man -->` becomes the page's section HEADING, in the order
the docs and their parts come (the synopsis and the description first). Headings inside a part become subsections. The Markdown that
the marked parts use is all this understands: paragraphs, `#` headings, `-` and `1.` lists
(with indented paragraphs and fenced code inside an item), tables (one tagged paragraph per
row: the first cell is the tag), fenced or indented code, `code`, **bold**, *italics* and
links (their text). The page's date and version are those of the changelog's newest entry, so
the same sources give the same page, byte for byte.
"""

import argparse
import email.utils
import gzip
import re
import sys

MARK_START = re.compile(r"^<!-- man: (.+?) -->$")
MARK_END = "<!-- /man -->"


def escape(text):
    """Text for roff: backslashes, and a dot or quote that would start a request."""
    return text.replace("\\", "\\e")


def inline(text):
    """Markdown spans to roff fonts; code keeps its hyphens as minus signs (option names)."""
    out = []
    pos = 0
    for match in re.finditer(r"`([^`]+)`", text):
        out.append(prose(text[pos : match.start()]))
        out.append("\\fB" + escape(match.group(1)).replace("-", "\\-") + "\\fR")
        pos = match.end()
    out.append(prose(text[pos:]))
    line = "".join(out)
    return "\\&" + line if line[:1] in (".", "'") else line


def prose(text):
    text = escape(text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"\\fI\1\\fR", text)
    return text


def code_block(lines):
    body = []
    for line in lines:
        line = escape(line).replace("-", "\\-")
        body.append("\\&" + line if line[:1] in (".", "'") else line)
    return [".RS 4", ".nf"] + body + [".fi", ".RE"]


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def convert(lines):
    """The roff of one marked part."""
    out = []
    i = 0
    item_indent = None  # the content column of the list item being read, if any
    item_width = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        indent = indent_of(line)
        if item_indent is not None and indent < item_indent:
            item_indent = None
        if stripped.startswith("```"):
            fence_indent = indent
            block = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                block.append(lines[i][fence_indent:] if indent_of(lines[i]) >= fence_indent
                             else lines[i].lstrip())
                i += 1
            i += 1
            out.append(".PP" if item_indent is None else '.IP "" %d' % item_width)
            out += code_block(block)
            continue
        if item_indent is None and indent >= 4:
            block = []
            while i < len(lines) and (not lines[i].strip() or indent_of(lines[i]) >= 4):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1].strip():
                block.pop()
            out.append(".PP")
            out += code_block(block)
            continue
        if stripped.startswith("#"):
            out.append(".SS " + inline(stripped.lstrip("#").strip()).replace('"', ""))
            i += 1
            continue
        if stripped.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            for cells in rows[1:]:  # the first row heads the columns
                out += [".TP", inline(cells[0])] + [inline(c) for c in cells[1:]]
            continue
        bullet = re.match(r"^(\s*)(- |\d+\. )(.*)$", line)
        if bullet:
            marker = bullet.group(2).strip()
            item_indent = indent + len(bullet.group(2))
            item_width = max(len(marker) + 1, 2)
            tag = "\\(bu" if marker == "-" else marker
            out.append(".IP %s %d" % (tag, item_width))
            text = [bullet.group(3)]
            i += 1
        else:
            out.append(".PP" if item_indent is None else '.IP "" %d' % item_width)
            text = []
        while i < len(lines):
            nxt = lines[i]
            s = nxt.strip()
            if (not s or s.startswith(("```", "|", "#"))
                    or re.match(r"^\s*(- |\d+\. )", nxt)):
                break
            text.append(s)
            i += 1
        # One line per paragraph: a span may go on over a line break of the doc.
        out.append(inline(" ".join(text)))
    return out


def marked_parts(paths):
    parts = []
    for path in paths:
        with open(path, encoding="utf-8") as doc:
            current = None
            for number, line in enumerate(doc.read().splitlines(), 1):
                start = MARK_START.match(line.strip())
                if start:
                    if current is not None:
                        sys.exit("%s:%d: a part starts inside another" % (path, number))
                    current = (start.group(1), [])
                elif line.strip() == MARK_END:
                    if current is None:
                        sys.exit("%s:%d: the end of no part" % (path, number))
                    parts.append(current)
                    current = None
                elif current is not None:
                    current[1].append(line)
            if current is not None:
                sys.exit("%s: the part %s has no end" % (path, current[0]))
    return parts


def newest_entry(changelog):
    """The version and the date (YYYY-MM-DD) of a Debian changelog's first entry."""
    with open(changelog, encoding="utf-8") as log:
        text = log.read()
    version = re.match(r"^\S+ \(([^)]+)\)", text)
    trailer = re.search(r"^ -- .+?  (.+)$", text, re.MULTILINE)
    if not version or not trailer:
        sys.exit("%s: no entry" % changelog)
    date = email.utils.parsedate_to_datetime(trailer.group(1))
    return version.group(1), date.strftime("%Y-%m-%d")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="the commands, comma-separated")
    parser.add_argument("--summary", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--see-also", default="")
    parser.add_argument("docs", nargs="+")
    args = parser.parse_args()

    names = [n.strip() for n in args.name.split(",")]
    section = re.search(r"\.(\d)\.gz$", args.output)
    if not section:
        sys.exit("the output must be named PAGE.N.gz")
    version, date = newest_entry(args.changelog)
    parts = marked_parts(args.docs)
    if not parts:
        sys.exit("no marked part in " + ", ".join(args.docs))
    # The synopsis and the description lead, as in every manual page; the rest keep the docs'
    # order.
    lead = {"synopsis": 0, "description": 1}
    parts.sort(key=lambda part: lead.get(part[0].lower(), 2))

    page = ['.TH %s %s "%s" "switchbox-utility %s" "User Commands"'
            % (names[0].upper(), section.group(1), date, version),
            # No hyphenation: option and file names must read as they are typed.
            ".nh",
            ".SH NAME",
            "%s \\- %s" % (", ".join(escape(n).replace("-", "\\-") for n in names),
                           escape(args.summary))]
    for heading, lines in parts:
        page.append('.SH "%s"' % heading.upper())
        page += convert(lines)
    if args.see_also:
        page += [".SH \"SEE ALSO\"", inline(args.see_also)]
    text = "\n".join(page) + "\n"

    # No name and no time in the gzip header: the same page gives the same file.
    with open(args.output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw,
                           mtime=0) as out:
            out.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()
