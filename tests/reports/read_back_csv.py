"""Reads a CSV file back the way a spreadsheet user would, and prints its rows as JSON.

    read_back_csv.py python FILE
        Python's csv module, UTF-8 without signature handling: a byte-order mark would show up
        in the first cell.
    read_back_csv.py libreoffice FILE SOFFICE WORKDIR
        LibreOffice headless imports the file as comma-separated UTF-8 and saves it as .xlsx
        (profile and output under WORKDIR); openpyxl reads the cells of that workbook as
        LibreOffice showed them: a cell taken as a formula gives the value it computed.
"""
import csv
import json
import pathlib
import subprocess
import sys


def python_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return [row for row in csv.reader(f)]


def cell_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "True" if value else "False"
    return str(value)


def libreoffice_rows(path, soffice, workdir):
    import openpyxl

    work = pathlib.Path(workdir)
    out = work / "out"
    out.mkdir(parents=True, exist_ok=True)
    profile = (work / "profile").resolve().as_uri()
    subprocess.run(
        [soffice, f"-env:UserInstallation={profile}", "--headless", "--norestore",
         "--infilter=CSV:44,34,76,1", "--convert-to", "xlsx", "--outdir", str(out), path],
        check=True, timeout=240, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    xlsx = out / (pathlib.Path(path).stem + ".xlsx")
    sheet = openpyxl.load_workbook(xlsx, data_only=True).active
    return [[cell_text(c) for c in row] for row in sheet.iter_rows(values_only=True)]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    rows = python_rows(path) if mode == "python" else libreoffice_rows(path, *sys.argv[3:5])
    json.dump(rows, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
