#!/usr/bin/env python3
"""The quality figures of extract_pdf on real papers (scripts/bench-pdf-real.sh runs it).

    measure.py TAVLIN_CMD OUT_DIR PDF...

For each PDF: extract_pdf's result (through tavlin-cmd) against `pdftotext` (and `mutool draw
-F txt` when it is installed) on the same file. Words are compared as multisets of word tokens
(Unicode compatibility forms folded, a hyphen at a line's or block's end joined to the next
word in both texts alike), as F1. Blocks are read with their boxes:

  one-line runs   blocks in runs of five or more one-line blocks stacked in one column
  lowercase cuts  blocks that start with a lowercase letter directly under the block before
                  them in the same column (a paragraph cut in two); a block that begins
                  with a one-letter label ("a. Syntax", "b) Also at", "a Note") starts a heading
                  or a note, one with an e-mail address an author's address, and a block under
                  a float's caption or a one-line heading is none
  after hyphen    such cuts whose block above ends with a hyphen (a word cut in two)
  run together    our word tokens found nowhere in the reference but equal to two neighbouring
                  reference tokens joined (a space lost); the column counts those that mutool
                  reads parted too, for the two references often disagree on where a formula's
                  index parts from its base (and pdftotext with itself: "E0 il" and "E 0 il" in
                  one paper); the totals give the count against pdftotext alone beside it
  spaced letters  runs of three or more single capitals set apart by spaces (letter-spaced
                  capitals left in pieces)
Each result is kept in OUT_DIR as NAME.json beside the references' texts. PDF_REAL_KINDS, when
set, names each PDF's kind (article, manual, book) in order, and the articles get totals of their own.
"""

import collections
import json
import os
import re
import shutil
import subprocess
import sys
import unicodedata

WORD = re.compile(r"\w+")
LINE_HYPHEN = re.compile(r"(\w)-\s*\n\s*(\w)")
SPACED = re.compile(r"(?<!\S)(?:[A-Z] ){2,}[A-Z](?!\S)")
# A block directly under another: its top at most this far (a share of the page's height)
# below the other's bottom, and the two overlapping across at least half the narrower one.
DIRECT_GAP = 0.03
LEAST_OVERLAP = 0.5
LEAST_RUN = 5
# A page's first block, one line in the top margin (above this share of the page's height), is
# its running head: text under it that starts lowercase goes on from the page before, no cut.
HEAD_MARGIN = 0.1
# So is one of a page's first two blocks, one line, that stands at the same height on other pages
# with the same text but for its numbers: a head set deeper than that margin, or in two parts.
HEAD_PLACE = 0.005
LEAST_HEAD_PAGES = 3
NUMBER = re.compile(r"\d+")
# A block that begins with a label of one lowercase letter ("a. Syntax The argument", "b) Also at")
# starts a run-in heading or a note: no paragraph cut in two begins that way. So does one whose
# letter stands alone before a capital: a table's note or an affiliation under its mark ("a Note a.",
# "b University of Pluto").
LABEL = re.compile(r"[a-z](?:[.)] +| +)[A-Z]")
# Nor does a block whose first word is an e-mail address: an author's address under the row of
# names or affiliations it belongs to.
ADDRESS = re.compile(r"[\w.+-]+@[\w-]+(?:\.[\w-]+)+(?!\S)")
# And no block under a float's caption is the second half of a paragraph: under a figure's caption
# that ends its sentence ("Figure 2. ... from ?.") the text goes on from before the figure, and under
# a table's ("Table 5.") stands the table's head. Nor is one under a heading (one line of at most
# four words, each beginning with a capital but for joining words, nothing else: "KEYWORDS",
# "Nomenclature", "Superscripts and Subscripts").
FIGURE_CAPTION = re.compile(r"(?:Fig(?:ure)?\.?|FIG(?:URE)?\.?)\s+[A-Z]?[0-9IVX]+[.:]?(?:\s|$)")
TABLE_CAPTION = re.compile(r"(?:Table|TABLE)\s+[A-Z]?[0-9IVX]+[.:]?(?:\s|$)")
SENTENCE_END = re.compile(r"[.?!][)\]\"'”]*$")
HEADING = re.compile(r"[A-Z][\w-]*(?: (?:[A-Z][\w-]*|and|or|of|the|for|in|on|to|with))*")
HEADING_WORDS = 4


def stands_over(text):
    """Whether a block is a float's caption or a heading, over text that does not go on from it."""
    if TABLE_CAPTION.match(text) or (FIGURE_CAPTION.match(text) and SENTENCE_END.search(text.rstrip())):
        return True
    return "\n" not in text and len(text.split()) <= HEADING_WORDS and HEADING.fullmatch(text.strip()) is not None


def words(text):
    text = unicodedata.normalize("NFKC", text).replace("\u00ad", "")
    return WORD.findall(LINE_HYPHEN.sub(r"\1\2", text))


def f1(ours, theirs):
    a, b = collections.Counter(ours), collections.Counter(theirs)
    common = sum((a & b).values())
    if not ours or not theirs:
        return 1.0 if ours == theirs else 0.0
    precision, recall = common / len(ours), common / len(theirs)
    return 0.0 if common == 0 else 2 * precision * recall / (precision + recall)


def run_together(ours, theirs):
    vocab = set(theirs)
    joined = {theirs[i] + theirs[i + 1] for i in range(len(theirs) - 1)}
    return [w for w in ours if w not in vocab and w in joined]


def same_column(a, b):
    overlap = min(a[2], b[2]) - max(a[0], b[0])
    narrower = min(a[2] - a[0], b[2] - b[0])
    return narrower > 0 and overlap >= LEAST_OVERLAP * narrower


def directly_under(above, below):
    return same_column(above, below) and -0.002 <= below[1] - above[3] <= DIRECT_GAP


def block_figures(result):
    texts = result["markdown"].split("\n\n") if result["markdown"] else []
    blocks = result["blocks"]
    if len(texts) != len(blocks):
        raise SystemExit(f"measure: {len(texts)} texts for {len(blocks)} blocks")
    in_runs = cuts = hyphen_cuts = 0
    examples = []
    places = collections.defaultdict(list)
    on_page = []
    for i, (text, block) in enumerate(zip(texts, blocks)):
        on_page.append(on_page[-1] + 1 if i and blocks[i - 1]["page_no"] == block["page_no"] else 0)
        if "\n" not in text and on_page[-1] < 2:
            places[NUMBER.sub("#", text.strip())].append((block["page_no"], block["bbox"][1]))

    def repeated(i):
        text, block = texts[i], blocks[i]
        if "\n" in text or on_page[i] >= 2:
            return False
        pages = {page for page, top in places[NUMBER.sub("#", text.strip())]
                 if abs(top - block["bbox"][1]) <= HEAD_PLACE}
        return len(pages) >= LEAST_HEAD_PAGES

    run = 0

    def close_run():
        nonlocal in_runs, run
        if run >= LEAST_RUN:
            in_runs += run
        run = 0

    for i, (text, block) in enumerate(zip(texts, blocks)):
        box = block["bbox"]
        prev = blocks[i - 1] if i else None
        stacked = prev is not None and prev["page_no"] == block["page_no"] and same_column(prev["bbox"], box) \
            and box[1] >= prev["bbox"][1]
        if "\n" in text:
            close_run()
        else:
            if not (stacked and run and "\n" not in texts[i - 1]):
                close_run()
            run += 1
        running_head = prev is not None and (i == 1 or blocks[i - 2]["page_no"] != prev["page_no"]) \
            and "\n" not in texts[i - 1] and prev["bbox"][3] <= HEAD_MARGIN
        running_head = running_head or (prev is not None and repeated(i - 1))
        if prev is not None and prev["page_no"] == block["page_no"] and text[:1].islower() \
                and not LABEL.match(text) and directly_under(prev["bbox"], box) and not running_head \
                and (texts[i - 1].endswith("-") or not (ADDRESS.match(text) or stands_over(texts[i - 1]))):
            cuts += 1
            if texts[i - 1].endswith("-"):
                hyphen_cuts += 1
            if len(examples) < 3:
                examples.append(f"p{block['page_no']}: {texts[i - 1][-40:]!r} | {text[:40]!r}")
    close_run()
    return len(blocks), in_runs, cuts, hyphen_cuts, examples


def reference(argv, out):
    try:
        text = subprocess.run(argv, capture_output=True, text=True, check=True, errors="replace").stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    with open(out, "w") as f:
        f.write(text)
    return text


def main():
    cmd, out_dir, pdfs = sys.argv[1], sys.argv[2], sys.argv[3:]
    kinds = os.environ.get("PDF_REAL_KINDS", "").split() or ["article"] * len(pdfs)
    os.makedirs(out_dir, exist_ok=True)
    have_mutool = shutil.which("mutool") is not None
    totals = {"all": collections.Counter(), "article": collections.Counter()}
    f1s = {"all": [], "article": []}
    f1m = {"all": [], "article": []}
    print(f"{'document':<34}{'pages':>6}{'blocks':>7}{'F1 ptt':>8}{'F1 mu':>7}{'1-line':>7}{'lower':>7}"
          f"{'hyph':>6}{'joined':>7}{'spaced':>7}{'words':>8}")
    for pdf, kind in zip(pdfs, kinds):
        groups = ["all"] + (["article"] if kind == "article" else [])
        name = os.path.relpath(pdf, os.path.dirname(os.path.dirname(pdf))).replace("/", "__")[:-4]
        done = subprocess.run([cmd, "extract_pdf", json.dumps({"filePath": pdf})], capture_output=True, text=True)
        if done.returncode != 0:
            print(f"{name[:33]:<34} extract_pdf failed: {done.stdout.strip()[:80]} {done.stderr.strip()[:80]}")
            for g in groups:
                totals[g]["failed"] += 1
            continue
        result = json.loads(done.stdout.splitlines()[0] if done.stdout.startswith("{") else done.stdout)
        with open(os.path.join(out_dir, name + ".json"), "w") as f:
            json.dump(result, f)
        with open(os.path.join(out_dir, name + ".md"), "w") as f:
            f.write(result["markdown"])
        ours = words(result["markdown"])
        ptt = reference(["pdftotext", pdf, "-"], os.path.join(out_dir, name + ".pdftotext.txt")) or ""
        theirs = words(ptt)
        score = f1(ours, theirs)
        mu = ""
        mu_score = None
        joined_ptt = run_together(ours, theirs)
        joined = joined_ptt
        if have_mutool:
            text = reference(["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf], os.path.join(out_dir, name + ".mutool.txt"))
            if text is not None:
                mu_words = words(text)
                mu_score = f1(ours, mu_words)
                mu = f"{mu_score:.3f}"
                parted_by_mutool = set(run_together(joined_ptt, mu_words))
                joined = [w for w in joined_ptt if w in parted_by_mutool]
        blocks, in_runs, cuts, hyphen_cuts, examples = block_figures(result)
        spaced = len(SPACED.findall(result["markdown"]))
        row = dict(pages=result["page_count"], blocks=blocks, in_runs=in_runs, cuts=cuts, hyphen_cuts=hyphen_cuts,
                   joined=len(joined), joined_ptt=len(joined_ptt), spaced=spaced, words=len(ours), documents=1)
        for g in groups:
            totals[g].update(row)
            f1s[g].append(score)
            if mu_score is not None:
                f1m[g].append(mu_score)
        print(f"{name[:33]:<34}{row['pages']:>6}{blocks:>7}{score:>8.3f}{mu:>7}{in_runs:>7}{cuts:>7}{hyphen_cuts:>6}"
              f"{len(joined):>7}{spaced:>7}{len(ours):>8}  {kind}")
        if os.environ.get("PDF_REAL_EXAMPLES"):
            for e in examples:
                print("    cut " + e)
            if joined:
                print("    joined " + " ".join(joined[:8]))
            others = [w for w in joined_ptt if w not in joined]
            if others:
                print("    joined for pdftotext alone " + " ".join(others[:8]))

    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if values else float("nan")

    for g, label in (("all", "total"), ("article", "articles alone")):
        t = totals[g]
        if not t["documents"] and not t["failed"]:
            continue
        print(f"{label}: {t['documents']} documents ({t['failed']} failed), {t['pages']} pages, {t['blocks']} blocks, "
              f"{t['words']} words")
        print(f"  word F1 against pdftotext: median {median(f1s[g]):.3f}, lowest {min(f1s[g]) if f1s[g] else float('nan'):.3f}"
              + (f"; against mutool: median {median(f1m[g]):.3f}" if f1m[g] else ""))
        blocks = max(t["blocks"], 1)
        print(f"  blocks in runs of >= {LEAST_RUN} one-line blocks: {t['in_runs']} ({100 * t['in_runs'] / blocks:.1f} %)")
        print(f"  blocks starting lowercase directly under the block above: {t['cuts']} "
              f"(1 in {blocks / max(t['cuts'], 1):.0f} blocks), {t['hyphen_cuts']} of them after a hyphen")
        print(f"  words run together: {t['joined']} (1 in {t['words'] / max(t['joined'], 1):.0f} words) as both "
              f"references part them, {t['joined_ptt']} (1 in {t['words'] / max(t['joined_ptt'], 1):.0f}) as pdftotext "
              f"does; runs of letter-spaced capitals: {t['spaced']}")


if __name__ == "__main__":
    main()
