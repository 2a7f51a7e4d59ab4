Oats split plot: Wald tests with Kenward-Roger df, incremental and conditional
 yield
 block !A
 variety !A
 nitrogen !A
oats.csv !SKIP 1 !DDF !FCON 9
yield ~ mu variety nitrogen variety.nitrogen !r block block.variety
residual units
