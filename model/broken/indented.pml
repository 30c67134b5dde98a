/* model/check must reject this model: its claims are the script's list,
   but one more stands after a tab, where a pattern anchored at the start
   of a line would not see it (spin compiles it all the same). */
bool bad;
bool worse;
bool done;

active proctype p() {
  done = true
}

ltl never_bad { [] !bad }
ltl never_worse { [] !worse }
ltl eventually_done { <> done }
ltl safety { [] (!bad && !worse) }
	ltl unseen { <> bad }
