# SPDX-License-Identifier: Apache-2.0
"""python3 -m tarvo.dataset: see tarvo.dataset.command."""

import sys

# The command of the imported package, not of __main__: Dask sends the work function to the
# workers by reference to its module, which must be tarvo.dataset.worker there.
from tarvo.dataset.command import main

if __name__ == "__main__":
    sys.exit(main())
