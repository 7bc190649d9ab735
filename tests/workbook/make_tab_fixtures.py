#!/usr/bin/env python3
"""Planning workbooks for the servers tab tests, written with openpyxl.

Usage: make_tab_fixtures.py OUTPUT_DIR

The dates sit in ISO week 7 of 2025 (Wednesday 12 February 2025 is "today" in the tests).
"""
import datetime
import os
import sys
import zipfile

from openpyxl import Workbook
from openpyxl.styles import PatternFill

HEADER = ["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
          "Date du patch", "Intervenant"]
GREEN = PatternFill(fill_type="solid", fgColor="FF00B050")
TODAY = datetime.datetime(2025, 2, 12, 22, 0)
TOMORROW = datetime.datetime(2025, 2, 13, 22, 0)

# The week's sheet: twelve Linux rows and one Windows row, which is not read.
# (server, env, domain, app, accord, date, operator, already patched)
WEEK_ROWS = [
    ("srv01", "PROD", "Viro Rodav", "Paie", "oui", TODAY, "jdupont", False),
    ("srv02", "REC", "Finance", "Compta", "oui", TOMORROW, " JDupont ", False),
    ("srv03", "PROD", "Finance", "Compta", "non", None, "jdupont", False),
    ("srv01", "PROD", "Viro Rodav", "Paie", "oui", None, "jdupont", False),
    ("srv04", "REC", "Finance", "Paie", "oui", TODAY, "Jean", False),
    ("srv05", "PROD", "RH", "Conges", "oui", TOMORROW, "Paul", False),
    ("srv06", "REC", "RH", "Conges", "oui", None, "", False),
    ("srv07", "PROD", "RH", "Paie", "oui", TODAY, "Jean", True),
    ("srv08", "REC", "Finance", "Compta", "oui", None, "Paul", False),
    ("srv09", "PROD", "Viro Rodav", "Podman", "oui", TODAY, "Jean", False),
    ("srv10", "REC", "RH", "Conges", "non", None, "Paul", False),
    ("srv11", "PROD", "Finance", "Compta", "oui", None, "", False),
]


def fill_sheet(ws, rows):
    ws.append(HEADER)
    for server, env, domain, app, accord, date, operator, patched in rows:
        ws.append([server, "Red Hat Enterprise Linux 8", env, domain, app, accord, date, operator])
        if patched:
            ws.cell(row=ws.max_row, column=1).fill = GREEN


def one_row(server):
    return [(server, "PROD", "Finance", "Compta", "oui", None, "", False)]


def weeks_workbook(path):
    wb = Workbook()
    wb.remove(wb.active)
    for name in ["S05", "S06", "S07", "S17"]:
        ws = wb.create_sheet(name)
        if name == "S07":
            fill_sheet(ws, WEEK_ROWS)
            ws.append(["win01", "Windows Server 2019", "PROD", "Finance", "Compta", "oui", None,
                       "jdupont"])
        else:
            fill_sheet(ws, one_row("srv-" + name))
    wb.save(path)


def descending_workbook(path):
    wb = Workbook()
    wb.remove(wb.active)
    for week in range(52, 0, -1):
        name = "S%02d" % week
        fill_sheet(wb.create_sheet(name), one_row("srv-" + name))
    wb.save(path)


def semaine_workbook(path):
    wb = Workbook()
    wb.remove(wb.active)
    for name in ["Semaine 6", "Semaine 7"]:
        fill_sheet(wb.create_sheet(name), one_row("srv-" + name.replace(" ", "")))
    # A sheet with a title but no header row: it loads as an empty list.
    wb.create_sheet("Vide").append(["Planning", "vide"])
    wb.save(path)


def spaced_workbook(path):
    wb = Workbook()
    wb.remove(wb.active)
    # Sheet names may begin or end with a blank; the reader must be asked for the exact name.
    for name in [" S06", "S07 "]:
        fill_sheet(wb.create_sheet(name), one_row("srv-" + name.strip()))
    wb.save(path)


def ids_workbook(path):
    """Two rows for srv01 and a server really named srv01_#2."""
    wb = Workbook()
    ws = wb.active
    ws.title = "S07"
    fill_sheet(ws, [one_row(name)[0] for name in ["srv01", "srv01", "srv01_#2"]])
    wb.save(path)


def wide_workbook(path):
    """Week 7 with texts wider than the columns' nominal widths: a long application name and a
    row already patched."""
    wb = Workbook()
    ws = wb.active
    ws.title = "S07"
    fill_sheet(ws, [
        ("srv01", "PROD", "Viro Rodav", "Gestion des ressources humaines et paie", "oui", TODAY,
         "jdupont", False),
        ("srv02", "REC", "Finance", "Compta", "oui", None, "jdupont", True),
    ])
    wb.save(path)


def broken_workbook(source, path):
    """The weeks workbook without the part of sheet S06: the sheet is listed but cannot be read."""
    with zipfile.ZipFile(source) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            if item.filename != "xl/worksheets/sheet2.xml":
                dst.writestr(item, src.read(item.filename))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    weeks_workbook(os.path.join(out, "tab_weeks.xlsx"))
    descending_workbook(os.path.join(out, "tab_weeks_desc.xlsx"))
    semaine_workbook(os.path.join(out, "tab_semaine.xlsx"))
    spaced_workbook(os.path.join(out, "tab_spaced.xlsx"))
    ids_workbook(os.path.join(out, "tab_ids.xlsx"))
    wide_workbook(os.path.join(out, "tab_wide.xlsx"))
    broken_workbook(os.path.join(out, "tab_weeks.xlsx"), os.path.join(out, "tab_broken.xlsx"))


if __name__ == "__main__":
    main()
