# Time per query against documents registered, from the data file that
# bench/compare-peers.sh writes. gnuplot -e "data='...'; output='...'; note='...'" per-query.gp
if (!exists("data")) data = "per-query.dat"
if (!exists("output")) output = "per-query.png"
if (!exists("note")) note = ""
if (!exists("extrapolated")) extrapolated = 1
if (!exists("j1")) j1 = 0

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
    set terminal pngcairo size 900,560 enhanced font "DejaVu Sans,11"
} else {
    set terminal png size 900,560
}
set output output
set title "Time per query against documents registered (800 mixed queries of 2-20 KB)"
set xlabel "documents registered"
set ylabel "time per query (ms)"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [500:2000000]
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left box opaque
set label 1 note at graph 0.99, graph 0.03 right font ",9" tc rgb "#555555"
set datafile missing "NaN"

curves = 'data using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "docindex match", ' . \
         'data using 1:4 with linespoints lw 2 pt 5 lc rgb "#d62728" title "ssdeep -m", ' . \
         'data using 1:6 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "sim\\_text -p (measured)"'
if (extrapolated) {
    curves = curves . ', data using 1:8 with linespoints lw 2 dt 2 pt 8 lc rgb "#2ca02c" title "sim\\_text -p (extrapolated)"'
}
if (j1) {
    curves = curves . ', data using 1:9 with linespoints lw 1 dt 3 pt 6 lc rgb "#1f77b4" title "docindex match -j 1"'
}
eval "plot " . curves
