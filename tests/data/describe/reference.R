# Reference numbers for the column description, made offline with base R:
# Rscript reference.R > reference.csv
x <- c(3.2, NA, 7.5, 1.1, 9.8, 4.4, NA, 6.0, 2.7, 8.3, 5.1)
w <- c(1.5, 2.0, 0.5, 3.0, 1.0, 2.5, 1.0, 4.0, 0.5, 2.0, 1.0)
g <- c("a", "b", "a", "c", "b", "a", NA, "d", "b", "a", "c")
ok <- !is.na(x)
k <- sum(ok)
nr <- function(p) sort(x[ok])[floor((k - 1) * p + 0.5) + 1]

out <- data.frame(stat = character(), value = numeric())
add <- function(stat, value) out <<- rbind(out, data.frame(stat = stat, value = value))
add("x.mean", mean(x[ok]))
add("x.var", var(x[ok]))
add("x.std", sd(x[ok]))
add("x.wmean", weighted.mean(x[ok], w[ok]))
add("x.wsum", sum(x[ok] * w[ok]))
for (p in c(0.05, 0.25, 0.5, 0.75, 0.95)) add(sprintf("x.q%.2f", p), nr(p))
# Weighted shares of g over all rows kept (missing g dropped).
tab <- xtabs(w ~ g, data = data.frame(w = w, g = g))
for (lev in names(tab)) {
  add(paste0("g.wcount.", lev), tab[[lev]])
  add(paste0("g.wprop.", lev), tab[[lev]] / sum(tab))
}
write.csv(out, stdout(), row.names = FALSE)
