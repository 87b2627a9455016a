#!/usr/bin/python3
"""Makes the corpus files that no Debian package ships as such, each by a
fixed conversion of a file a named package does ship:

    bench/corpus/derive.py LIST DEST

For every line of LIST with a recipe (category, packages, output, recipe,
arguments; tab-separated) it writes DEST/<category>/<output>. The outputs
are checked by make-corpus.sh against the same checksum file as the copied
files, so a tool version that converts differently stops the run instead of
measuring other bytes.

Recipes (every archive member gets the time 2020-01-01 00:00, names sorted):

    ppm|pgm|bmp  PNG W H     the picture (netpbm's pngtopnm; alpha dropped),
                             its top-left W x H pixels (0 0: all), as binary
                             PPM, as grey PGM (ppmtopgm) or as 24-bit BMP
                             (ppmtobmp)
    wav  SOUND SECONDS       the first SECONDS of a sound file, decoded by
                             sox to 16-bit PCM WAV
    docx|odt  TEXT...        a word processor document (deflated zip of XML)
                             with one paragraph per line of the texts
    nested  MEMBER...        a zip holding "tgz:NAME:DIR" (a .tar.gz of the
                             folder, GNU tar sorted, gzip -n -6) and
                             "file:PATH" members
"""
import io
import os
import subprocess
import sys
import zipfile
from xml.sax.saxutils import escape

STAMP = (2020, 1, 1, 0, 0, 0)
EPOCH = "@1577836800"


def run(argv, data=None):
    return subprocess.run(argv, input=data, capture_output=True, check=True).stdout


def read_pnm(data):
    """(magic, width, height, maxval, pixel bytes) of a binary PNM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single blank after maxval
    magic, w, h, maxval = fields[0].decode(), int(fields[1]), int(fields[2]), int(fields[3])
    return magic, w, h, maxval, data[pos:]


def picture(kind, src, want_w, want_h):
    magic, w, h, maxval, pixels = read_pnm(run(["pngtopnm", src]))
    if maxval != 255 or magic not in ("P5", "P6"):
        sys.exit(f"derive: {src}: not an 8-bit picture ({magic}, maxval {maxval})")
    channels = 3 if magic == "P6" else 1
    cw = min(want_w or w, w)
    ch = min(want_h or h, h)
    rows = [pixels[y * w * channels:(y * w + cw) * channels] for y in range(ch)]
    pnm = f"{magic}\n{cw} {ch}\n255\n".encode() + b"".join(rows)
    if kind == "pgm":
        return run(["ppmtopgm"], pnm) if magic == "P6" else pnm
    if kind == "bmp":
        return run(["ppmtobmp", "-bpp", "24"], run(["pgmtoppm", "white"], pnm) if magic == "P5" else pnm)
    return pnm if magic == "P6" else run(["pgmtoppm", "white"], pnm)


def sound(src, seconds, out):
    subprocess.run(["sox", "-V1", src, "-b", "16", "-e", "signed-integer", out, "trim", "0", seconds], check=True)


def member(z, name, data, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = compress
    info.external_attr = 0o644 << 16
    z.writestr(info, data, compresslevel=6 if compress == zipfile.ZIP_DEFLATED else None)


def paragraphs(sources):
    lines = []
    for src in sources:
        with open(src, encoding="utf-8", errors="replace") as f:
            lines += [line.rstrip() for line in f]
    return lines


def docx(sources):
    body = "".join(f'<w:p><w:r><w:t xml:space="preserve">{escape(line)}</w:t></w:r></w:p>'
                   for line in paragraphs(sources))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        member(z, "[Content_Types].xml",
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/>'
               '<Override PartName="/word/document.xml" ContentType="application/'
               'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        member(z, "_rels/.rels",
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
               'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        member(z, "word/document.xml",
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
               '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
               f'<w:body>{body}</w:body></w:document>')
    return out.getvalue()


def odt(sources):
    body = "".join(f"<text:p>{escape(line)}</text:p>" for line in paragraphs(sources))
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        # The type comes first and stored, as the format asks.
        member(z, "mimetype", "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
        member(z, "META-INF/manifest.xml",
               '<?xml version="1.0" encoding="UTF-8"?>\n'
               '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
               'manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
               'manifest:media-type="application/vnd.oasis.opendocument.text"/>'
               '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
               '</manifest:manifest>')
        member(z, "content.xml",
               f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content {ns} office:version="1.2">'
               f"<office:body><office:text>{body}</office:text></office:body></office:document-content>")
    return out.getvalue()


def tgz(folder):
    parent, name = os.path.split(folder.rstrip("/"))
    tar = run(["tar", "--sort=name", "--mtime=" + EPOCH, "--owner=0", "--group=0", "--numeric-owner",
               "--mode=u+rw,go+r,go-w", "-cf", "-", "-C", parent, name])
    return run(["gzip", "-n", "-6", "-c"], tar)


def nested(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for m in members:
            kind, rest = m.split(":", 1)
            if kind == "tgz":
                name, folder = rest.split(":", 1)
                # Already packed: stored, the way archivers keep a .tar.gz.
                member(z, name, tgz(folder), zipfile.ZIP_STORED)
            elif kind == "file":
                with open(rest, "rb") as f:
                    member(z, os.path.basename(rest), f.read())
            else:
                sys.exit(f"derive: unknown nested member {m}")
    return out.getvalue()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: derive.py LIST DEST")
    listing, dest = sys.argv[1:]
    made = 0
    with open(listing) as f:
        for line in f:
            if line.startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 5:
                continue
            category, _packages, output, recipe, args = cols[:5]
            args = args.split()
            target = os.path.join(dest, category, output)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if recipe in ("ppm", "pgm", "bmp"):
                data = picture(recipe, args[0], int(args[1]), int(args[2]))
            elif recipe == "wav":
                sound(args[0], args[1], target)
                data = None
            elif recipe == "docx":
                data = docx(args)
            elif recipe == "odt":
                data = odt(args)
            elif recipe == "nested":
                data = nested(args)
            else:
                sys.exit(f"derive: unknown recipe {recipe}")
            if data is not None:
                with open(target, "wb") as out:
                    out.write(data)
            made += 1
    print(f"derive: {made} files made", file=sys.stderr)


if __name__ == "__main__":
    main()
