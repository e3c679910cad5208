#!/usr/bin/env python3
"""Writes the small PDFs the extraction tests read, object by object (no PDF library).

    make_fixtures.py OUT_DIR              the test fixtures
    make_fixtures.py --bench PAGES FILE   one long two-column document for the benchmark

Beside each typeset fixture (name.pdf) lies name.txt, the text it was made from: one paragraph
a line, in reading order. Some of those are set by real typesetters (groff, Pango), which must
be installed (scripts/setup.sh).

Every page is US Letter (612 x 792 points) and set in Courier, whose glyphs are all 0.6 em
wide, so the tests can compute where each line starts and ends (F4, Helvetica, sets the few
lines that need letters of different widths).
"""

import hashlib
import os
import zlib
import random
import sys
import unicodedata

PAGE_W, PAGE_H = 612, 792
CHAR_W = 0.6  # Courier advance width per point of font size

WORDS = (
    "archive method sample evidence survey measure record field theory model draft source "
    "paper index note review study reading margin citation figure table result signal error "
    "range value author editor journal volume issue chapter section account history memory "
    "pattern question answer sentence paragraph column layout history archive corpus library"
).split()


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


class Pdf:
    """Objects are numbered from 1 in the order they are added."""

    def __init__(self):
        self.objects = []  # (body text, stream bytes or None)

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, num, body, stream=None):
        self.objects[num - 1] = (body, stream)

    def add(self, body, stream=None):
        self.objects.append((body, stream))
        return len(self.objects)

    def render(self, root, encrypt=None):
        """encrypt: None or (Encryptor, encrypt dict object number)."""
        out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for num, (body, stream) in enumerate(self.objects, start=1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % num
            if stream is None:
                out += body.encode("latin-1") + b"\n"
            else:
                if encrypt and num != encrypt[1]:
                    stream = encrypt[0].crypt(num, stream)
                out += body.encode("latin-1")
                out += b" /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream\n"
            out += b"endobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for off in offsets:
            out += b"%010d 00000 n \n" % off
        trailer = "/Size %d /Root %d 0 R" % (len(self.objects) + 1, root)
        if encrypt:
            file_id = encrypt[0].file_id.hex()
            trailer += " /Encrypt %d 0 R /ID [<%s> <%s>]" % (encrypt[1], file_id, file_id)
        out += b"trailer\n<< " + trailer.encode() + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


PASSWORD_PAD = bytes.fromhex(
    "28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a")


class Encryptor:
    """The standard security handler, revision 2 (40-bit RC4)."""

    def __init__(self, user_password, owner_password):
        self.file_id = hashlib.md5(b"tavlin fixture").digest()
        self.permissions = -4  # everything allowed
        user = (user_password.encode() + PASSWORD_PAD)[:32]
        owner = (owner_password.encode() + PASSWORD_PAD)[:32]
        self.o = rc4(hashlib.md5(owner).digest()[:5], user)
        p = (self.permissions & 0xFFFFFFFF).to_bytes(4, "little")
        self.key = hashlib.md5(user + self.o + p + self.file_id).digest()[:5]
        self.u = rc4(self.key, PASSWORD_PAD)

    def dict(self):
        return "<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P %d >>" % (
            self.o.hex(), self.u.hex(), self.permissions)

    def crypt(self, num, data):
        obj_key = hashlib.md5(self.key + num.to_bytes(3, "little") + b"\0\0").digest()[:10]
        return rc4(obj_key, data)


GHOST_CMAP = (
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Ghost def\n/CMapType 2 def\n"
    "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
    "94 beginbfchar\n"
    + "".join("<%02X> <FFFD>\n" % c for c in range(0x21, 0x7F))
    + "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"
)


# F3: Courier whose "|" reads as a line feed and every other printable character as itself.
FEED_CMAP = """/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CMapName /Feed def
/CMapType 2 def
1 begincodespacerange
<00> <FF>
endcodespacerange
2 beginbfrange
<20> <7B> <0020>
<7D> <7E> <007D>
endbfrange
1 beginbfchar
<7C> <000A>
endbfchar
endcmap
CMapName currentdict /CMap defineresource pop
end
end
"""


class Document:
    """Pages of Courier text. F1 reads normally; F2 has the same glyphs but its ToUnicode map
    turns every printable character into U+FFFD, the way an undecodable font layer reads."""

    def __init__(self):
        self.pdf = Pdf()
        self.pages_num = self.pdf.reserve()
        self.catalog = self.pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % self.pages_num)
        self.font = self.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier "
                                 "/Encoding /WinAnsiEncoding >>")
        cmap = self.pdf.add("<<", GHOST_CMAP.encode())
        feed_cmap = self.pdf.add("<<", FEED_CMAP.encode())
        self.feed_font = self.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier "
                                      "/Encoding /WinAnsiEncoding /ToUnicode %d 0 R >>" % feed_cmap)
        self.ghost_font = self.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier "
                                       "/Encoding /WinAnsiEncoding /ToUnicode %d 0 R >>" % cmap)
        self.sans_font = self.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                      "/Encoding /WinAnsiEncoding >>")
        self.page_nums = []

    def add_page(self, content, image=None):
        resources = "/Font << /F1 %d 0 R /F2 %d 0 R /F3 %d 0 R /F4 %d 0 R >>" % (
            self.font, self.ghost_font, self.feed_font, self.sans_font)
        if image is not None:
            resources += " /XObject << /Im1 %d 0 R >>" % image
        stream = self.pdf.add("<<", content.encode("latin-1"))
        page = self.pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] "
                            "/Resources << %s >> /Contents %d 0 R >>"
                            % (self.pages_num, PAGE_W, PAGE_H, resources, stream))
        self.page_nums.append(page)

    def add_gray_image(self, width, height):
        pixels = bytes((x * 7 + y * 13) % 256 for y in range(height) for x in range(width))
        return self.pdf.add("<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                            "/ColorSpace /DeviceGray /BitsPerComponent 8" % (width, height),
                            pixels)

    def render(self, encryptor=None):
        kids = " ".join("%d 0 R" % n for n in self.page_nums)
        self.pdf.set(self.pages_num, "<< /Type /Pages /Kids [%s] /Count %d >>"
                     % (kids, len(self.page_nums)))
        if encryptor is None:
            return self.pdf.render(self.catalog)
        enc = self.pdf.add(encryptor.dict())
        return self.pdf.render(self.catalog, (encryptor, enc))


def text_line(x, y, text, size=10, font="F1"):
    return "BT /%s %g Tf 1 0 0 1 %g %g Tm %s Tj ET\n" % (font, size, x, y, pdf_string(text))


def centred(y, text, size=10):
    return text_line(PAGE_W / 2 - len(text) * CHAR_W * size / 2, y, text, size)


def paragraph_lines(rng, width_chars, count):
    """count lines of words, each at most width_chars long; the last one shorter."""
    lines = []
    for i in range(count):
        limit = width_chars if i < count - 1 else width_chars * 2 // 3
        line = rng.choice(WORDS)
        while True:
            word = rng.choice(WORDS)
            if len(line) + 1 + len(word) > limit:
                break
            line += " " + word
        lines.append(line)
    return lines


# Two-column geometry shared by the fixture and the benchmark document.
LEFT_X, RIGHT_X, COLUMN_CHARS = 72, 324, 36  # columns 72..288 and 324..540
LEADING, PARAGRAPH_SKIP = 12, 32


def two_column_page(rng, page_no, paragraphs_per_column, lines_per_paragraph, title=None):
    """A running header, an optional title, two columns of paragraphs and a footer."""
    content = centred(760, "Journal of Test Documents - Volume 7")
    top = 720
    if title:
        content += centred(top, title, size=16)
        top -= 40
    for x in (LEFT_X, RIGHT_X):
        y = top
        for _ in range(paragraphs_per_column):
            for line in paragraph_lines(rng, COLUMN_CHARS, lines_per_paragraph):
                content += text_line(x, y, line)
                y -= LEADING
            y -= PARAGRAPH_SKIP - LEADING
    content += centred(40, "- %d -" % page_no)
    return content


def two_columns():
    rng = random.Random(7)
    doc = Document()
    doc.add_page(two_column_page(rng, 1, 3, 5, title="Layered Reading Order"))
    doc.add_page(two_column_page(rng, 2, 2, 4))
    return doc.render()


def single_column():
    """Lines that run across the whole text width: one column, three paragraphs."""
    rng = random.Random(11)
    doc = Document()
    content = ""
    y = 700
    for _ in range(3):
        for line in paragraph_lines(rng, 78, 4):
            content += text_line(72, y, line)
            y -= LEADING
        y -= PARAGRAPH_SKIP - LEADING
    doc.add_page(content)
    return doc.render()


def scanned():
    """Two pages that hold only a picture: no text layer at all."""
    doc = Document()
    image = doc.add_gray_image(16, 16)
    for _ in range(2):
        doc.add_page("q 468 0 0 648 72 72 cm /Im1 Do Q\n", image=image)
    return doc.render()


def ghost_layer():
    """Readable lines with an undecodable copy of the title drawn on the same spot."""
    rng = random.Random(5)
    doc = Document()
    title = "Ghosts In The Text Layer"
    content = centred(720, title, size=16)
    x = PAGE_W / 2 - len(title) * CHAR_W * 16 / 2
    content += text_line(x, 720, title.replace(" ", "-"), size=16, font="F2")
    y = 680
    for line in paragraph_lines(rng, 70, 12):
        content += text_line(72, y, line)
        y -= LEADING
    doc.add_page(content)
    return doc.render()


def garbled(every):
    """Twenty lines of which every `every`-th is drawn in the undecodable font."""
    rng = random.Random(3)
    doc = Document()
    content = ""
    y = 700
    for i, line in enumerate(paragraph_lines(rng, 60, 20)):
        content += text_line(72, y, line, font="F2" if i % every == every - 1 else "F1")
        y -= LEADING
    doc.add_page(content)
    return doc.render()


def blank_text():
    """One page whose only text is spaces, and one with a line of words."""
    doc = Document()
    doc.add_page(text_line(72, 700, "          "))
    doc.add_page(text_line(72, 700, "only words here"))
    return doc.render()


def broken_page():
    """Three pages of which the second is missing from the file: its entry in the page tree
    points at an object that does not exist."""
    doc = Document()
    doc.add_page(text_line(72, 700, "the first page reads"))
    doc.page_nums.append(999)
    doc.add_page(text_line(72, 700, "the third page is never reached"))
    return doc.render()


def password():
    doc = Document()
    doc.add_page(text_line(72, 700, "a locked page"))
    return doc.render(Encryptor("open sesame", "owner secret"))


def bench(pages):
    rng = random.Random(1)
    doc = Document()
    for n in range(1, pages + 1):
        doc.add_page(two_column_page(rng, n, 4, 12, title="Chapter %d" % n if n % 10 == 1 else None))
    return doc.render()


PROSE = [
    "Paragraph one of the left and right flow grows steadily toward the margin while the "
    "office staff fill every shelf with the difficult records of the affluent archive.",
    "The second paragraph is short and ends the page with a line that has to fill with citations.",
    "A third paragraph follows after the others and keeps on going with ordinary words about "
    "reading sources, writing drafts, checking quotations and filing notes until the column is full.",
    "Finally the last paragraph closes the sample with a sentence that is long enough to wrap "
    "across several lines of the page so that its last line is much shorter than the others.",
]


def groff_ms(paragraphs):
    """Justified, kerned and hyphenated text set with the ms macros."""
    import subprocess
    source = ".nr PD 0.5v\n.hy 1\n" + "".join(".PP\n%s\n" % p for p in paragraphs)
    return subprocess.run(["groff", "-ms", "-Tpdf"], input=source.encode(), check=True,
                          capture_output=True).stdout


def pango(paragraphs):
    """Text set by Pango and drawn by Cairo, ligatures included, paragraphs a blank line apart."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.txt"), os.path.join(tmp, "out.pdf")
        with open(src, "w") as f:
            f.write("\n\n".join(paragraphs) + "\n")
        subprocess.run(["pango-view", "--no-display", "-q", "--output=" + out, "--width=360",
                        "--wrap=word", "--font=DejaVu Serif 11", src], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def wrap(words, width_chars):
    lines, line = [], ""
    for word in words:
        if line and len(line) + 1 + len(word) > width_chars:
            lines.append(line)
            line = word
        else:
            line = (line + " " + word) if line else word
    if line:
        lines.append(line)
    return lines


def indented(paragraphs):
    """The common TeX style: paragraphs not spaced apart, each first line indented."""
    doc = Document()
    content, y = "", 720
    for p in paragraphs:
        for i, line in enumerate(wrap(p.split(), 60)):
            content += text_line(72 + (18 if i == 0 else 0), y, line)
            y -= LEADING
    doc.add_page(content)
    return doc.render()


def hyphenated(paragraphs):
    """Words broken across lines with a hyphen at the line's end."""
    doc = Document()
    content, y = "", 720
    for p in paragraphs:
        words = p.split()
        lines = wrap(words, 50)
        # Break the first word of every following line in two: "diffi-" / "cult".
        out = []
        for i, line in enumerate(lines):
            if i + 1 < len(lines):
                nxt = lines[i + 1].split(" ", 1)
                if len(nxt[0]) >= 6:
                    half = len(nxt[0]) // 2
                    line += " " + nxt[0][:half] + "-"
                    lines[i + 1] = nxt[0][half:] + (" " + nxt[1] if len(nxt) > 1 else "")
            out.append(line)
        for line in out:
            content += text_line(72, y, line)
            y -= LEADING
        y -= PARAGRAPH_SKIP - LEADING
    doc.add_page(content)
    return doc.render()


def three_columns(title, paragraphs):
    """A centred title narrower than the middle column over three columns, one paragraph each."""
    doc = Document()
    content = centred(720, title, size=14)
    for x, p in zip((72, 240, 408), paragraphs):
        y = 680
        for line in wrap(p.split(), 22):
            content += text_line(x, y, line)
            y -= LEADING
    doc.add_page(content)
    return doc.render()


def line_feeds(paragraphs):
    """Pieces whose font maps a glyph to a line feed, in the middle of each paragraph's first line."""
    doc = Document()
    content, y = "", 720
    for p in paragraphs:
        for i, line in enumerate(wrap(p.split(), 60)):
            font = "F1"
            if i == 0 and " " in line:
                line = line.replace(" ", "|", 1)
                font = "F3"
            content += text_line(72, y, line, font=font)
            y -= LEADING
        y -= PARAGRAPH_SKIP - LEADING
    doc.add_page(content)
    return doc.render()


def double_spaced(paragraphs):
    """A manuscript set double spaced: its lines lie farther apart than a paragraph gap of
    single-spaced text, and only a wider gap parts its paragraphs."""
    doc = Document()
    content, y = "", 740
    for p in paragraphs:
        for line in wrap(p.split(), 60):
            content += text_line(72, y, line)
            y -= 2 * LEADING
        y -= LEADING
    doc.add_page(content)
    return doc.render()


# Words without ascenders or descenders, so a line of them has a box only x-height tall.
LOW_WORDS = "a we our sea came over some one new sun can own warm rows are seen even as across more names on zone now".split()
LOW_PROSE = [
    "Rows of boats are seen on the shore where we came across our own canoe, " + " ".join(LOW_WORDS[:12]) +
    " and then the harbour lights brightened quickly along the jetty while " + " ".join(LOW_WORDS[12:]) + " at last.",
    "Nothing further happened that night; " + " ".join(reversed(LOW_WORDS)) + " whatever the tide brought in by daylight.",
]


def tight_boxes(paragraphs):
    """The common TeX style (no space between paragraphs, first lines indented) where some
    lines hold only short letters: their glyph boxes sit farther from the lines around them
    than the others do, at the same line spacing."""
    doc = Document()
    content, y = "", 720
    for p in paragraphs:
        words = p.split()
        lines, line = [], []
        # A line of low words alone wherever a run of them comes.
        for w in words:
            low = w.strip(",.;") in LOW_WORDS
            if line and (len(" ".join(line + [w])) > 60 or low != line_low):
                lines.append(" ".join(line))
                line = []
            if not line:
                line_low = low
            line.append(w)
        lines.append(" ".join(line))
        for i, text in enumerate(lines):
            content += text_line(72 + (18 if i == 0 else 0), y, text)
            y -= LEADING
    doc.add_page(content)
    return doc.render()


NOTE_PROSE = [
    "The first claim rests on the archive 1 Further records were lost in the fire and the rest "
    "went to the county office 2 where they remain.",
    "The second paragraph holds a tall sign and two words set close to each other before the end.",
]


def note_marks(paragraphs):
    """Note marks set small and raised against the word after them, and two pieces of a line set
    closer than the line's tall sign would allow for a space: words the page has no space
    character between."""
    doc = Document()
    content, y = "", 720
    first = paragraphs[0].split(" 1 ")
    second_head, second_tail = first[1].split(" 2 ")
    x = 72

    def piece(text, size=10, rise=0):
        nonlocal content, x
        content += text_line(x, y + rise, text, size=size)
        x += len(text) * CHAR_W * size

    piece(first[0] + " ")
    piece("1", size=6, rise=4)
    piece(second_head[: second_head.index(" and ")])
    y -= LEADING
    x = 72
    piece(second_head[second_head.index(" and ") + 1 :] + " ")
    piece("2", size=6, rise=4)
    piece(second_tail)
    y -= PARAGRAPH_SKIP
    x = 72
    words = paragraphs[1].split()
    # The last two pieces a fifth of the text's size apart, on a line that a letter set more
    # than twice that size makes tall.
    piece(" ".join(words[:4]) + " ")
    piece(words[4], size=24)
    piece(" " + " ".join(words[5:-1]))
    x += 2.2
    piece(words[-1])
    doc.add_page(content)
    return doc.render()


SCRIPT_PROSE = [
    "The survey of the Museum a holds that the area grows as r2 and that the product k0 r0 stays "
    "near one, as the figure of the Museum b shows.",
]


def script_marks(paragraphs):
    """Smaller type on raised and lowered baselines with no space character beside it, over two
    lines: a note's mark set a little apart after the word it notes, an exponent set against its
    base, and an index lowered a hair less than 0.15 of the size, with the next letter set
    against it."""
    doc = Document()
    content, y, x = "", 720, 72

    def piece(text, size=10, rise=0, kern=0):
        nonlocal content, x
        x += kern
        content += text_line(x, y + rise, text, size=size)
        x += len(text) * CHAR_W * size

    head, rest = paragraphs[0].split(" a ", 1)
    piece(head)
    piece("a", size=7, rise=3.6, kern=0.4)
    before_exponent, rest = rest.split("r2", 1)
    piece(" " + before_exponent + "r")
    piece("2", size=7, rise=3.6)
    before_index, rest = rest.split("k0 r0", 1)
    piece(before_index.rstrip())
    y -= LEADING
    x = 72
    piece("k")
    piece("0", size=7, rise=-1.45)
    piece("r")
    piece("0", size=7, rise=-1.45)
    before_mark, rest = rest.split(" b ", 1)
    piece(before_mark)
    piece("b", size=7, rise=3.6, kern=0.4)
    piece(" " + rest)
    doc.add_page(content)
    return doc.render()


SPACED_PROSE = [
    "BRIEF CONTENTS",
    "The points A B C D and E of the figure lie on one line, and the survey marks them in order.",
    "CONTENTS IN DETAIL",
    "Each chapter of the archive opens with a short account of its sources and their history.",
    "SIMILAR WITHIN",
    "The second part of the archive holds the letters that the county office kept for itself.",
    "CURABITUR VITAE",
    "The last part holds the maps and the plans of the town as the survey drew them in order.",
]


def letter_spaced(paragraphs):
    """Headings in capitals spaced apart (each letter set apart by a kern, each word by a wider
    one, no space character) over lines of ordinary text that hold single capitals set apart by
    ordinary spaces. The engine takes each letter's gap for a word break; in the last two
    headings, set in Helvetica, the narrow letter "I" makes the gaps beside it look wider than the
    rest, and in the last the engine spaces only the gaps before an "I", which are a little wider."""
    doc = Document()
    content, y = "", 720
    for p in paragraphs:
        if p == "CURABITUR VITAE":
            kerned = "-900".join("".join(("-150" if c == "I" else "-120") * (i > 0) + pdf_string(c)
                                         for i, c in enumerate(word)) for word in p.split())
            content += "BT /F4 10 Tf 1 0 0 1 72 %g Tm [%s] TJ ET\n" % (y, kerned)
            y -= LEADING
        elif p == "SIMILAR WITHIN":
            kerned = "-900".join("-160".join(pdf_string(c) for c in word) for word in p.split())
            content += "BT /F4 10 Tf 1 0 0 1 72 %g Tm [%s] TJ ET\n" % (y, kerned)
            y -= LEADING
        elif p.isupper():
            kerned = "-900".join("-200".join(pdf_string(c) for c in word) for word in p.split())
            content += "BT /F1 10 Tf 1 0 0 1 72 %g Tm [%s] TJ ET\n" % (y, kerned)
            y -= LEADING
        else:
            for line in wrap(p.split(), 60):
                content += text_line(72, y, line)
                y -= LEADING
        y -= PARAGRAPH_SKIP - LEADING
    doc.add_page(content)
    return doc.render()


# The source texts hold each accented letter as its letter and a combining mark, as the accent
# and the letter are drawn apart.
ACCENT_PROSE = [
    unicodedata.normalize("NFD", "The Poincar\u00e9 polynomial of the M\u00f6bius band was read at the S\u00e9minaire in Z\u00fcrich."),
    unicodedata.normalize("NFD", "A formula sets the hat over x\u0302 and the bar over y\u0304 after their letters."),
]
ACCENT_GLYPHS = {"\u0301": "\xb4", "\u0308": "\xa8", "\u0302": "\x88", "\u0304": "\xaf"}


def accents(paragraphs):
    """Accents drawn as glyphs of their own over their letters, in the same operation: moved back
    over the letter after them (TeX's accents in fonts without accented letters), or over the
    letter before them (a formula's hat)."""
    doc = Document()
    content, y = "", 720
    back = "%d" % (CHAR_W * 1000)
    for n, p in enumerate(paragraphs):
        parts, plain = [], ""
        for c in p:
            if c in ACCENT_GLYPHS:
                letter, plain = plain[-1], plain[:-1]
                parts.append(pdf_string(plain))
                if n == 0:
                    parts += [pdf_string(ACCENT_GLYPHS[c]), back, pdf_string(letter)]
                else:
                    parts += [pdf_string(letter), back, pdf_string(ACCENT_GLYPHS[c])]
                plain = ""
            else:
                plain += c
        parts.append(pdf_string(plain))
        content += "BT /F1 10 Tf 1 0 0 1 72 %g Tm [%s] TJ ET\n" % (y, " ".join(parts))
        y -= PARAGRAPH_SKIP
    doc.add_page(content)
    return doc.render()


def typeset_fixtures():
    """name -> (pdf bytes, source paragraphs in reading order)."""
    three = PROSE[:3]
    title = "Three Columns"
    return {
        "groff_ms": (groff_ms(PROSE), PROSE),
        "pango": (pango(PROSE), PROSE),
        "indented": (indented(PROSE), PROSE),
        "hyphenated": (hyphenated(PROSE), PROSE),
        "three_columns": (three_columns(title, three), [title] + three),
        "line_feeds": (line_feeds(PROSE), PROSE),
        "double_spaced": (double_spaced(PROSE), PROSE),
        "tight_boxes": (tight_boxes(LOW_PROSE), LOW_PROSE),
        "note_marks": (note_marks(NOTE_PROSE), NOTE_PROSE),
        "letter_spaced": (letter_spaced(SPACED_PROSE), SPACED_PROSE),
        "accents": (accents(ACCENT_PROSE), ACCENT_PROSE),
        "script_marks": (script_marks(SCRIPT_PROSE), SCRIPT_PROSE),
    }


def million_pages():
    """A page tree six levels of ten deep whose every leaf is the same page: 1,000,000 pages
    claimed by a file of about a kilobyte."""
    pdf = Pdf()
    catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    for level in range(6):
        me, kid = 2 + level, 3 + level
        pdf.add("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(["%d 0 R" % kid] * 10), 10 ** (6 - level)))
    pdf.add("<< /Type /Page /Parent 7 0 R /MediaBox [0 0 612 792] /Contents 9 0 R "
            "/Resources << /Font << /F1 10 0 R >> >> >>")
    pdf.add("<<", b"BT /F1 12 Tf 72 720 Td (Hello) Tj ET")
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    return pdf.render(catalog)


def inflating_stream():
    """Forty pages sharing one content stream of under a megabyte that inflates to 800 MiB."""
    pdf = Pdf()
    catalog = pdf.add("<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add("<< /Type /Pages /Kids [%s] /Count 40 >>" % " ".join("%d 0 R" % (3 + i) for i in range(40)))
    for _ in range(40):
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 43 0 R "
                "/Resources << /Font << /F1 44 0 R >> >> >>")
    raw = b"BT /F1 12 Tf 72 720 Td (Hi) Tj ET\n" + b" " * (800 << 20)
    pdf.add("<< /Filter /FlateDecode", zlib.compress(raw, 9))
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    return pdf.render(catalog)


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) == 4 and argv[1] == "--bench":
        write(argv[3], bench(int(argv[2])))
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    cols = two_columns()
    fixtures = {
        "two_columns.pdf": cols,
        "single_column.pdf": single_column(),
        "scanned.pdf": scanned(),
        "ghost_layer.pdf": ghost_layer(),
        "garbled_quarter.pdf": garbled(4),
        "garbled_tenth.pdf": garbled(10),
        "blank_text.pdf": blank_text(),
        "password.pdf": password(),
        "broken_page.pdf": broken_page(),
        # Cut inside the first page's content: the cross-reference table and trailer are gone.
        "truncated.pdf": cols[: len(cols) // 3],
        "million_pages.pdf": million_pages(),
        "inflating_stream.pdf": inflating_stream(),
    }
    for name, data in fixtures.items():
        write(os.path.join(out, name), data)
    for name, (data, paragraphs) in typeset_fixtures().items():
        write(os.path.join(out, name + ".pdf"), data)
        write(os.path.join(out, name + ".txt"), ("\n".join(paragraphs) + "\n").encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
