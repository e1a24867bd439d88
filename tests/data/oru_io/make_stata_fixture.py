#!/usr/bin/env python3
"""Writes pandas_labels.dta with pandas (Debian package python3-pandas).

Run from this folder: /usr/bin/python3 make_stata_fixture.py
"""
import datetime

import numpy as np
import pandas as pd

df = pd.DataFrame(
    {
        "region": np.array([1, 2, 3, 1], dtype=np.int8),
        "count16": np.array([-300, 0, 1200, 32000], dtype=np.int16),
        "count32": np.array([-100000, 0, 7, 2000000000], dtype=np.int32),
        "ratio": np.array([0.5, np.nan, -1.25, 3.0], dtype=np.float32),
        "income": np.array([1234.5, 0.1, np.nan, -7.25], dtype=np.float64),
        "city": ["Zürich", "São Paulo", "", "東京"],
    }
)

df.to_stata(
    "pandas_labels.dta",
    write_index=False,
    version=118,
    data_label="Fixture written by pandas",
    time_stamp=datetime.datetime(2024, 5, 17, 10, 30),
    variable_labels={
        "region": "Region of residence",
        "income": "Monthly income (€)",
        "city": "City",
    },
    value_labels={"region": {1: "North", 2: "South", 3: "Östlich"}},
)
