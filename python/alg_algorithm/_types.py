"""Type aliases of the package's signatures."""
import os
from typing import Any, Sequence, Union

import numpy.typing as npt

#: A file name.
PathLike = Union[str, "os.PathLike[str]"]
#: Two channels of microvolts, shape (2, n): anything np.asarray takes.
Samples = npt.ArrayLike
#: A 1-D series of numbers.
SeriesLike = npt.ArrayLike
#: A channel or column by name or 0-based index.
Pick = Union[str, int]
Picks = Sequence[Pick]
#: A pandas.DataFrame (pandas is optional, and typed apart).
DataFrame = Any
#: An ndarray or, with as_frame=True, a pandas.DataFrame.
Rows = Any
