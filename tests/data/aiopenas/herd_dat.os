# !WORKSPACE 100 !RENAME !ARGS // !DOPART $1
Title: herd.
#animal!P sire!P dam! sex! herd!I wt extra notes
#a1 s0 d0 1 12 250
#a2 s0 d0 2 12 240
#a3 a1 a2 1 13 255
#a4 a1 7 1 13 261
 animal !P       # a4
 sire !P       # a1
 dam !A       # 7
 sex *       # 1
 herd !I       # 13
 wt       # 261
 extra notes
# Check/Correct these field definitions.
herd.dat  !SKIP 1
wt  ~ mu ,         # Specify fixed model
      !r           # Specify random model
residual units
