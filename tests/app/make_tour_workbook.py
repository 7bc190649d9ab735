#!/usr/bin/env python3
"""The planning workbook of the screen tour: this week's sheet and last week's, with texts wider
than the tree's nominal columns, a row already patched and a row without approval.

Usage: make_tour_workbook.py OUTPUT.xlsx
"""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import PatternFill

HEADER = ["Serveur", "OS", "Environnement", "Domaine", "Application", "Accord",
          "Date du patch", "Intervenant"]
GREEN = PatternFill(fill_type="solid", fgColor="FF00B050")


def rows(today):
    return [
        ("srv-paie-01", "PROD", "Viro Rodav", "Gestion des ressources humaines et paie", "oui",
         today, "admin", False),
        ("srv-compta-02", "REC", "Finance", "Compta", "oui", today, "admin", True),
        ("srv-conges-03", "PROD", "RH", "Conges", "non", None, "admin", False),
        ("srv-podman-04", "PROD", "Viro Rodav", "Podman", "oui", None, "admin", False),
    ]


def main():
    today = datetime.datetime.combine(datetime.date.today(), datetime.time(22, 0))
    week = today.isocalendar()[1]
    wb = Workbook()
    wb.remove(wb.active)
    for w in (week - 1, week):
        ws = wb.create_sheet("S%02d" % w)
        ws.append(HEADER)
        for server, env, domain, app, accord, date, operator, patched in rows(today):
            ws.append([server, "Red Hat Enterprise Linux 8", env, domain, app, accord, date,
                       operator])
            if patched:
                ws.cell(row=ws.max_row, column=1).fill = GREEN
    wb.save(sys.argv[1])


if __name__ == "__main__":
    main()
