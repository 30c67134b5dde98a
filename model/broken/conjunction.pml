/* model/check must reject this model: `safety` leaves out one of the
   safety claims, so a mutant that breaks only that one would pass it. */
bool bad;
bool worse;
bool done;

active proctype p() {
  done = true
}

ltl never_bad { [] !bad }
ltl never_worse { [] !worse }
ltl eventually_done { <> done }
ltl safety { [] (!bad) }
