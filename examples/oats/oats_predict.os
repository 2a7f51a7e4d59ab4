Oats split plot: predicted yields of the nitrogen rates with their differences
 yield
 block !A
 variety !A
 nitrogen !A
oats.csv !SKIP 1
yield ~ mu variety nitrogen variety.nitrogen !r block block.variety
residual units
PREDICT nitrogen !SED
