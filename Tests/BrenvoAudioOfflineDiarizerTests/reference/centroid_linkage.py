"""SciPy's centroid linkage of the points read as JSON from standard input ({"points": [[...], ...]}).
Writes the linkage matrix as a JSON list of rows."""
import json
import sys

import numpy as np
from scipy.cluster.hierarchy import linkage

points = np.array(json.load(sys.stdin)["points"], dtype=float)
json.dump(linkage(points, method="centroid", metric="euclidean").tolist(), sys.stdout)
