#!/usr/bin/env python3
"""Makes the bundled sample export Mod347.txt and its fixed form Mod347_ok.txt.

Every tax number, name and amount is invented (seeded, so each run gives the same bytes).
The records follow the look of a form 347 export: a type-1 declarant record, then type-2
records for the declared persons and entities, cut at 299 bytes as the exporting application
leaves them; a few are shorter (trailing blanks trimmed) and a few longer (already complete).

    python3 examples/make_sample.py    # rewrites both files beside this script
"""

import random
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import model  # noqa: E402

YEAR = "2025"
LETTERS = "TRWAGMYFPDXBNJZSQVHLCKE"
SURNAMES = ["ARANDA", "BERMEJO", "CAMPILLO", "DUENAS", "ESCRIBA", "FONTANILLA", "GALINDO",
            "HERRERO", "IZQUIERDO", "JURADO", "LOZOYA", "MONTALVO", "NAVASCUES", "OLMEDA"]
GIVEN = ["ALBA", "BRUNO", "CARMEN", "DARIO", "ELENA", "FELIX", "GEMMA", "HUGO", "IRENE"]
TRADES = ["SUMINISTROS", "TALLERES", "DISTRIBUCIONES", "CONSTRUCCIONES", "ASESORES",
          "TRANSPORTES", "PANADERIA", "FERRETERIA", "AGRICOLA", "REFORMAS"]
PLACES = ["DEL NORTE", "LA VEGA", "EL MOLINO", "RIBERA", "LOS PINOS", "SIERRA ALTA"]
FORMS = ["SL", "SA", "SLU", "SCOOP"]


def person_nif(rng: random.Random) -> str:
    number = rng.randrange(90000000, 100000000)  # numbers of the 9x range, invented
    return f"{number:08d}{LETTERS[number % 23]}"


def entity_nif(rng: random.Random) -> str:
    return "B" + f"{rng.randrange(90000000, 100000000):08d}"


def field(text: str, width: int) -> str:
    return text[:width].ljust(width)


def amount(cents: int, width: int = 15) -> str:
    sign = "N" if cents < 0 else " "
    return sign + f"{abs(cents):0{width}d}"


def declarant_record(nif: str, count: int, total: int) -> str:
    record = ("1347" + YEAR + nif + field("DISTRIBUCIONES VALTORIN EJEMPLO SL", 40) + "T"
              + "900000000" + field("RUIZ FICTICIO ANA", 40) + "3470000000001" + "  "
              + "0" * 13 + f"{count:09d}" + amount(total) + "0" * 9 + amount(0))
    return field(record, 500)


def declared_record(rng: random.Random, declarant: str) -> str:
    if rng.random() < 0.5:
        name, nif = f"{rng.choice(TRADES)} {rng.choice(PLACES)} {rng.choice(FORMS)}", entity_nif(rng)
    else:
        name = f"{rng.choice(SURNAMES)} {rng.choice(SURNAMES)} {rng.choice(GIVEN)}"
        nif = person_nif(rng)
    quarters = [rng.randrange(40000, 2500000) for _ in range(4)]
    record = ("2347" + YEAR + declarant + nif + " " * 9 + field(name, 40) + "D"
              + f"{rng.randrange(1, 53):02d}" + "  " + " " + rng.choice("AB") + amount(sum(quarters))
              + "  " + amount(0) + amount(0) + "0000")
    record += "".join(amount(q) + amount(0) for q in quarters)
    return field(record, 299)


def later_lines(rng: random.Random, declarant: str, count: int) -> list[str]:
    lines = [declared_record(rng, declarant) for _ in range(count)]
    for i in rng.sample(range(count), 5):  # trailing blanks trimmed by the exporter
        lines[i] = lines[i][: rng.randrange(200, 299)].rstrip()
    for i in rng.sample(range(count), 3):  # already complete, or with stray bytes behind
        lines[i] = (lines[i] + "000000").ljust(rng.choice([320, 500, 512]), " ")
    return lines


def main() -> None:
    rng = random.Random(347)
    declarant = entity_nif(rng)
    lines = later_lines(rng, declarant, 36)
    first = declarant_record(declarant, len(lines), 0)
    sample = "".join(line + "\r\n" for line in [first] + lines).encode("ascii")
    (HERE / "Mod347.txt").write_bytes(sample)
    (HERE / "Mod347_ok.txt").write_bytes(model.fixed_file(sample)[0])


if __name__ == "__main__":
    main()
