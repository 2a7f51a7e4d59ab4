Oats split plot: nitrogen rates averaged over varieties weighted 0.5, 0.25, 0.25
 yield
 block !A
 variety !A
 nitrogen !A
oats.csv !SKIP 1
yield ~ mu variety nitrogen variety.nitrogen !r block block.variety
residual units
PREDICT nitrogen !AVERAGE variety 0.5 0.25 0.25
