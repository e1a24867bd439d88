#!/usr/bin/env python3
"""Writes example_survey.csv, the small household survey the example analysis uses.

A stratified two-stage cluster sample: 8 strata (4 regions x urban/rural), 8 to 12
primary units (villages or city blocks) per stratum drawn with probability
proportional to size, then 25 to 45 households per unit. Weights are the inverse
selection probabilities. Fifty bootstrap replicate weights (bs1..bs50) are
attached, made by resampling primary units within strata (n_h - 1 with
replacement, rescaled). Only the standard library is used and the seed is fixed,
so the file is the same on every run.
"""
import csv
import math
import random
from pathlib import Path

SEED = 20261216
N_REPS = 50

rng = random.Random(SEED)

regions = ["North", "South", "East", "West"]
strata = [(r, a) for r in regions for a in ("Urban", "Rural")]

rows = []
hh_id = 0
for s_index, (region, area) in enumerate(strata, start=1):
    n_psu = rng.randint(8, 12)
    # Population of primary units in this stratum and their sizes (households).
    pop_psus = rng.randint(40, 90)
    sizes = [rng.randint(60, 400) for _ in range(pop_psus)]
    total_size = sum(sizes)
    chosen = rng.sample(range(pop_psus), n_psu)
    for psu_rank, p in enumerate(chosen, start=1):
        psu_id = f"{s_index:02d}-{psu_rank:02d}"
        p1 = min(1.0, n_psu * sizes[p] / total_size)
        m = rng.randint(25, 45)
        p2 = m / sizes[p]
        weight = 1.0 / (p1 * p2)
        psu_effect = rng.gauss(0.0, 0.25)
        for _ in range(m):
            hh_id += 1
            urban = area == "Urban"
            hh_size = max(1, int(round(rng.gauss(4.5 if not urban else 3.4, 1.6))))
            age = max(18, min(90, int(round(rng.gauss(44, 15)))))
            sex = "F" if rng.random() < 0.52 else "M"
            edu_draw = rng.random() + (0.15 if urban else -0.1) + psu_effect * 0.2
            education = "Primary" if edu_draw < 0.35 else ("Secondary" if edu_draw < 0.8 else "Tertiary")
            employed = 1 if rng.random() < (0.72 if urban else 0.61) + psu_effect * 0.1 else 0
            base = 9.6 + (0.35 if urban else 0.0) + {"Primary": 0.0, "Secondary": 0.3, "Tertiary": 0.75}[education]
            income = math.exp(base + psu_effect + rng.gauss(0.0, 0.55)) if employed else math.exp(base - 0.9 + rng.gauss(0.0, 0.5))
            expenditure = income * rng.uniform(0.55, 0.95) + 800 * hh_size
            rows.append({
                "hhid": hh_id,
                "region": region,
                "area": area,
                "stratum": s_index,
                "psu": psu_id,
                "weight": round(weight, 4),
                "hh_size": hh_size,
                "age": age,
                "sex": sex,
                "education": education,
                "employed": employed,
                "income": round(income, 2),
                "expenditure": round(expenditure, 2),
            })

# Bootstrap replicate weights: within each stratum draw n_h - 1 primary units
# with replacement; a unit drawn k times gets weight * k * n_h / (n_h - 1).
psus_by_stratum = {}
for r in rows:
    psus_by_stratum.setdefault(r["stratum"], [])
    if r["psu"] not in psus_by_stratum[r["stratum"]]:
        psus_by_stratum[r["stratum"]].append(r["psu"])
factors = []
for _ in range(N_REPS):
    f = {}
    for s, psus in psus_by_stratum.items():
        n_h = len(psus)
        counts = {p: 0 for p in psus}
        for _ in range(n_h - 1):
            counts[rng.choice(psus)] += 1
        for p in psus:
            f[p] = counts[p] * n_h / (n_h - 1)
    factors.append(f)
for r in rows:
    for b in range(N_REPS):
        r[f"bs{b + 1}"] = round(r["weight"] * factors[b][r["psu"]], 4)

out = Path(__file__).with_name("example_survey.csv")
with out.open("w", newline="") as fh:
    writer = csv.DictWriter(fh, fieldnames=list(rows[0].keys()), lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
print(f"wrote {len(rows)} rows to {out}")
