#!/usr/bin/env python3
"""Writes a reminders file like the host sends, for benchmarks.

The output depends only on the arguments: the same count and variant give the same bytes. The mix
follows what an accounting host sends: invoices, bills, VAT returns, payroll runs and year ends
of a few dozen businesses, with ids and texts in English, German, French, Greek and Japanese
(about a quarter of the ids are not ASCII), one object per line. Times spread from 60 days before
--epoch-ms to two years after it, so that most reminders lie in the future and some are stale.

Usage: generate_reminders.py COUNT OUTPUT [--variant N] [--epoch-ms MS]
"""

import argparse
import json
import random
import sys

# (kind, id stem, title template, description template); {n} is the reminder's index, so ids are
# distinct, and {amount} a sum of money.
TEMPLATES = [
    ("invoice", "invoice-{n}-due", "Invoice {n} is due",
     "{customer} owes {amount} — due today. Send a reminder or record the payment."),
    ("bill", "bill-{n}-pay", "Pay bill {n}",
     "The bill from {customer} for {amount} falls due. Schedule the transfer before noon."),
    ("vatReturn", "vat-q{q}-{n}", "VAT return Q{q}",
     "The VAT return for the quarter is due in 7 days; {amount} to pay."),
    ("payroll", "payroll-{n}", "Payroll run {n}",
     "Approve the payroll of {amount} for {customer} before the bank cut-off."),
    ("bankReconciliation", "rapprochement-{n}", "Rapprochement bancaire {n}",
     "Préparez le rapprochement du compte courant : {amount} restent à pointer."),
    ("yearEnd", "année-clôture-{n}", "Clôture de l'exercice",
     "Préparez la clôture de l'exercice et vérifiez les écritures d'inventaire ({amount})."),
    ("bill", "Überweisung-{n}", "Überweisung {n} prüfen",
     "Die Überweisung an {customer} über {amount} wartet auf Freigabe."),
    ("invoice", "Τιμολόγιο-{n}", "Τιμολόγιο {n} λήγει",
     "Ο πελάτης {customer} οφείλει {amount}. Στείλτε υπενθύμιση."),
    ("invoice", "請求書-{n}", "請求書 {n} の支払期限",
     "{customer} 様への請求 {amount} の期限は本日です。入金を確認してください。"),
]
# How often each template occurs, in the order of TEMPLATES.
TEMPLATE_WEIGHTS = [24, 18, 8, 12, 10, 8, 8, 6, 6]

CUSTOMERS = [
    "Müller & Söhne GmbH", "Acme Ltd", "Dupont et Fils SARL", "Nordlicht AG",
    "Παπαδόπουλος Α.Ε.", "株式会社サクラ", "Bakery on Main", "Øresund Shipping ApS",
    "García Hermanos S.L.", "Brightwater Consulting LLP",
]

DAY_MS = 86_400_000


def amount(rng):
    cents = rng.randrange(1_000, 5_000_000)
    return "{:,}.{:02d} €".format(cents // 100, cents % 100).replace(",", " ")


def reminder(rng, index, epoch_ms):
    kind, stem, title, description = rng.choices(TEMPLATES, weights=TEMPLATE_WEIGHTS)[0]
    entity = rng.randrange(1, 10_000_000)
    fields = {
        "n": index,
        "q": rng.randrange(1, 5),
        "customer": rng.choice(CUSTOMERS),
        "amount": amount(rng),
    }
    return {
        "id": stem.format(**fields),
        "kind": kind,
        "entityId": entity,
        "businessId": rng.randrange(1, 40),
        "financialYearId": rng.randrange(2024, 2029),
        "title": title.format(**fields),
        "description": description.format(**fields),
        "scheduledAt": epoch_ms + rng.randrange(-60 * DAY_MS, 730 * DAY_MS),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int)
    parser.add_argument("output")
    parser.add_argument("--variant", type=int, default=2041)
    parser.add_argument("--epoch-ms", type=int, default=1_798_000_000_000)
    args = parser.parse_args()
    if args.count < 0:
        sys.exit("count must be 0 or more")

    rng = random.Random(args.variant)
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        out.write("[")
        for i in range(args.count):
            out.write("\n" if i == 0 else ",\n")
            out.write(json.dumps(reminder(rng, i, args.epoch_ms), ensure_ascii=False,
                                 separators=(",", ":")))
        out.write("\n]\n")


if __name__ == "__main__":
    main()
