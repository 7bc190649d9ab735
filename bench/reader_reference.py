#!/usr/bin/env python3
"""Workbooks for the reader benchmark, and the reference timing: openpyxl reading one sheet the
way a Python tool does (load_workbook in value mode, then the sheet's rows and the fills of the
server cells).

  reader_reference.py make OUTDIR [--planning-only]
                                      writes planning52.xlsx (52 week sheets x 400 rows) and
                                      big100k.xlsx (one sheet of 100,000 rows, 14 columns)
  reader_reference.py time PATH SHEET REPEAT
                                      prints the best time in seconds and the record count
"""
import datetime
import os
import sys
import time

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import PatternFill

HEADER = ["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
          "Date du patch", "Intervenant", "Commentaire"]
GREEN = PatternFill("solid", fgColor="FF00B050")
OSES = ["Red Hat Enterprise Linux 8", "RHEL 9 Linux", "Windows Server 2019", "Oracle Linux 8"]


# The large sheet has the width of the real planning: five more columns.
EXTRA = ["Site", "Baie", "Version noyau", "Contact", "Remarques"]


def row_values(week, start, i):
    return [f"srv{week:02d}-{i:06d}", OSES[i % 4], "PROD" if i % 3 else "REC",
            ["Viro Rodav", "Finance", "RH"][i % 3], f"Application numero {i % 97}",
            "oui" if i % 5 else "non", start + datetime.timedelta(days=i % 5),
            ["alice", "bob", "carol"][i % 3], f"ligne {i}"]


def fill_sheet(ws, week, rows):
    ws.append([f"Planning semaine {week}", None, "Equipe Linux"])
    ws.append(HEADER)
    start = datetime.date(2025, 1, 6) + datetime.timedelta(weeks=week - 1)
    for i in range(rows):
        ws.append(row_values(week, start, i))
        if i % 7 == 0:
            ws.cell(row=ws.max_row, column=1).fill = GREEN


def make(out, planning_only=False):
    os.makedirs(out, exist_ok=True)
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for week in range(1, 53):
        fill_sheet(wb.create_sheet(f"S{week:02d}"), week, 400)
    wb.save(os.path.join(out, "planning52.xlsx"))
    if planning_only:
        return
    # Written in openpyxl's streaming mode: the same XML, several times faster to produce.
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("S10")
    ws.append(["Planning semaine 10", None, "Equipe Linux"])
    ws.append(HEADER + EXTRA)
    start = datetime.date(2025, 1, 6) + datetime.timedelta(weeks=9)
    for i in range(100_000):
        r = row_values(10, start, i) + [f"DC{i % 4}", f"B{i % 40:02d}", f"5.14.0-{i % 500}.el9",
                                        f"equipe{i % 23}", f"rien a signaler {i}"]
        if i % 7 == 0:
            r[0] = WriteOnlyCell(ws, value=r[0])
            r[0].fill = GREEN
        ws.append(r)
    wb.save(os.path.join(out, "big100k.xlsx"))


def read_like_a_python_tool(path, sheet):
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb[sheet]
    rows = list(ws.iter_rows(min_row=1, max_row=ws.max_row))
    header = next(i for i, r in enumerate(rows[:5]) if sum(c.value is not None for c in r) >= 3)
    records = 0
    for row in rows[header + 1:]:
        values = [c.value for c in row]
        if not any(v is not None for v in values):
            continue
        if "linux" not in str(values[1] or "").lower():
            continue
        try:
            green = str(row[0].fill.fgColor.rgb).upper() == "FF00B050"
        except Exception:
            green = False
        records += 1 if green or not green else 0
    wb.close()
    return records


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], "--planning-only" in sys.argv[3:])
        return
    path, sheet, repeat = sys.argv[2], sys.argv[3], int(sys.argv[4])
    best = None
    records = 0
    for _ in range(repeat):
        t0 = time.perf_counter()
        records = read_like_a_python_tool(path, sheet)
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    print(f"{best:.6f} {records}")


if __name__ == "__main__":
    main()
