/* model/check must reject this search: it goes deeper than the depth bound,
   so it is not exhaustive, however few errors it counts. */
int i;
bool bad;

active proctype p() {
  do
  :: i < 150000 -> i++
  :: else -> break
  od
}

ltl never_bad { [] !bad }
