#!/usr/bin/env python3
"""What another program sees in a marked workbook, as JSON on standard output.

Usage: read_fills.py [--libreoffice] PATH SHEET
For each row of the sheet: the foreground colour of each cell's fill (column 1 to the sheet's
last column; "" for no solid fill), its number format, whether its font is bold or italic, whether
it has a left border, and its value as openpyxl reads it (formulas as formulas). With
--libreoffice the workbook is first opened and saved again by LibreOffice headless, so what is
read is what LibreOffice understood.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl


def through_libreoffice(path, work):
    profile = tempfile.mkdtemp(prefix="quillon-lo-profile-")
    try:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                        "--norestore", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
                        "--outdir", work, path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=240)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return os.path.join(work, os.path.basename(path))


def colour(cell):
    f = cell.fill
    if f is None or f.fill_type != "solid" or f.fgColor is None or f.fgColor.type != "rgb":
        return ""
    return str(f.fgColor.rgb).upper()


def main():
    args = sys.argv[1:]
    lo = args[0] == "--libreoffice"
    if lo:
        args = args[1:]
    path, sheet = args
    work = tempfile.mkdtemp(prefix="quillon-fills-")
    try:
        if lo:
            shutil.copy(path, os.path.join(work, "in_" + os.path.basename(path)))
            path = through_libreoffice(os.path.join(work, "in_" + os.path.basename(path)),
                                       os.path.join(work, "out"))
        ws = openpyxl.load_workbook(path)[sheet]
        rows = {}
        for r in range(1, ws.max_row + 1):
            cells = []
            for c in range(1, ws.max_column + 1):
                cell = ws.cell(row=r, column=c)
                value = cell.value
                cells.append({
                    "fill": colour(cell),
                    "format": cell.number_format,
                    "bold": bool(cell.font.b),
                    "italic": bool(cell.font.i),
                    "border": cell.border.left.style or "",
                    "value": value if isinstance(value, (str, int, float)) or value is None
                    else str(value),
                })
            rows[r] = cells
        print(json.dumps({"max_column": ws.max_column, "rows": rows,
                          "merged": sorted(str(m) for m in ws.merged_cells.ranges),
                          "comment": ws["A3"].comment.text if ws["A3"].comment else "",
                          "conditional": len(ws.conditional_formatting)}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
