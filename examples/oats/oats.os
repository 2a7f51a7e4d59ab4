Oats split plot: 6 blocks, 3 varieties on whole plots, 4 nitrogen rates on subplots
 yield
 block !A
 variety !A
 nitrogen !A
oats.csv !SKIP 1 !DDF
yield ~ mu variety nitrogen variety.nitrogen !r block block.variety
residual units
