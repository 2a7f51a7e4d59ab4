Sleep study: reaction times over ten days of sleep deprivation, random intercepts
 Reaction
 Days
 Subject !A 18
sleepstudy.csv !SKIP 1
Reaction ~ mu Days !r Subject
residual units
