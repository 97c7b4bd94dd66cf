import sys
print("cases: nothing yet")
