#!/usr/bin/env python3
"""Reference timing for marking: openpyxl loading the workbook in full mode, painting every cell
of ROWS server rows of one sheet with the solid green fill, and saving it, the way a Python tool
does. Each run starts from a fresh copy (not timed).

  mark_reference.py PATH SHEET ROWS REPEAT    prints the best time in seconds and the rows painted
"""
import os
import shutil
import sys
import tempfile
import time

import openpyxl
from openpyxl.styles import PatternFill

GREEN = PatternFill(start_color="00B050", end_color="00B050", fill_type="solid")


def mark(path, sheet, rows):
    wb = openpyxl.load_workbook(path)
    ws = wb[sheet]
    for r in rows:
        for c in range(1, ws.max_column + 1):
            ws.cell(row=r, column=c).fill = GREEN
    wb.save(path)
    wb.close()


def main():
    source, sheet, count, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # The server rows of the benchmark sheets: a title row, the header, then data from row 3.
    rows = list(range(3, 3 + count))
    work = tempfile.mkdtemp(prefix="quillon-bench-mark-")
    path = os.path.join(work, "plan.xlsx")
    best = None
    try:
        for _ in range(repeat):
            shutil.copy(source, path)
            t0 = time.perf_counter()
            mark(path, sheet, rows)
            elapsed = time.perf_counter() - t0
            best = elapsed if best is None else min(best, elapsed)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{best:.6f} {len(rows)}")


if __name__ == "__main__":
    main()
