/*
 * The spool protocol of zel-hook, as a model for the SPIN model checker.
 * model/README.md says what it proves, over which bounds, and what it
 * leaves out.
 *
 * Three hook processes and a companion share one spool directory. Each hook
 * is an event hook (or a permission request that passes through, which
 * publishes the same evt- name) or a permission hook, chosen freely at its
 * start. They all have the tool_use_id X, so event names collide, a second
 * request takes req-X-2.json and a third finds both names taken; the last
 * hook's request may instead have the id X-2, whose own name is the one the
 * retry of X takes, and whose retry is req-X-2-2.json.
 *
 * The file system. Every link, rename, unlink, write and read of the model,
 * by a hook or by the companion, goes through the inline steps of the file
 * system below (fs_...). They do what the call does and record what it saw:
 * what landed under which name and whose file it was, what was removed and
 * by whom, what was read and by whom, what a hook wrote to its standard
 * output, and which calls failed. Every property is stated over those
 * records and the spool's names, never over what a hook or the companion
 * says about itself.
 *
 * A hook makes the program's system calls in the program's order
 * (hook/spool/publish.cpp, hook/spool/quota.cpp, hook/spool/read.cpp,
 * hook/relay/*.cpp). A d_step holds at most one system call that changes
 * the spool or reads a name in it, with the calls on what it opened (read,
 * close, a write to standard output) and what the file system records
 * about them; where a call has several outcomes, each outcome is a d_step
 * of its own, so that the search reports each one it never reaches. Calls
 * that change nothing another process can see or that the model holds
 * (reading standard input, lstat of the spool's path, fstat, close, fsync,
 * nanosleep) stand as comments in their place: as steps they would only
 * add states.
 *
 * Ends. SIGKILL may end a hook at any step. The program holds the ending
 * signals (TERM, INT, ...) from the start of main; before its first wait
 * (standard input that is not ready yet, or the poll for the response) it
 * installs handlers that end it quietly and lets the held signals in, and
 * from then on each publication blocks them from before the temporary file
 * is created until that file is named or removed. A signal that arrives
 * while they are held from the start ends the program at the poll, or not
 * at all (it exits 0 with the signal pending). The model takes the later
 * start of the wait, standard input not ready: a signal may end the hook
 * between publications and during the poll. Every point where the other
 * case ends a hook is among these, so both are covered. A hook is offered an
 * end before each step that changes the spool or its files; an end before a
 * step that only reads leaves the same files as an end at the choice before
 * it, so it is not offered again. Outside a publication an end is taken as
 * clean: there SIGKILL and a signal leave the same files.
 *
 * Temporary files. A temporary file's name carries its creator's process id
 * and a random part, so only its creator uses it. Its bytes become visible
 * to others only through the link or rename that names it, which carries
 * them into the spool as they were written. The companion removes one only
 * when its hook is gone (rule 5).
 *
 * The companion follows the rules of docs/protocol.md section 4. It starts
 * before any hook runs, with the spool as an earlier life left it: a
 * response whose request is gone (rule 3) and a temporary file of a hook
 * that was killed (rule 5). Then it takes whatever work there is, in any
 * order: it claims the waiting event under a private name no other claim
 * takes, reads and removes each claimed event, reads the counter, answers
 * each waiting request that has no response (several may be answered before
 * any answer is removed), removes a request unanswered once no hook can
 * wait for it (rule 4), and after the grace removes an answer's response,
 * then its request. With -DANY_STOPS (or -DSTOPS=N: at most N times) it may
 * stop before any of its steps and start again (rules 3, 5 and 14): what it
 * knew only in memory is lost, its private files stay.
 *
 * Presence (-DPRESENCE). The companion declares presence: it holds the lock
 * on `alive` for its whole life, from before its start-up until it stops;
 * it may stay stopped for a while, or for good. A permission hook, after
 * its triage, looks once: nobody holds the lock, so it publishes nothing
 * and ends. While it waits it looks again at every turn of its poll (about
 * once a second in the program, against 40 looks at the response: in the
 * model a companion may do any number of steps between two looks anyway),
 * and ends its wait with no output once GRACE_LOOKS looks in a row found
 * nobody holding it (the program: nobody for longer than its grace).
 * Without -DPRESENCE the companion declares nothing and a hook looks at
 * nothing: the program's `open` of `alive` fails and it goes on as before.
 *
 * Failure paths (-DFAILURES): link may fail with an error other than EEXIST
 * and ENOENT (EPERM: a file system without hard links); the quota's listing
 * may fail to open (the program then counts 0 and publishes); an open
 * response may be refused (not a regular file, another user's, over the
 * cap), and the hook goes on polling. Everywhere, a write to a temporary
 * file may fail (disk full, file-size limit), and link and rename fail
 * (ENOENT) when the temporary file is gone.
 *
 * Scaled down: three hooks (-DSTARTED=2: two); the quota is 1 (-DQUOTA=0:
 * every hook after the first drops, so drops race on the counter); the
 * quota listing reads one entry at a time, in a fixed order
 * (-DLISTING_ANY_ORDER: in any order); the deadline of the response poll
 * is a free choice at each clock reading (-DPATIENT: no deadline, two
 * hooks, for the liveness claims; see there). The time a companion leaves
 * a hook to read its answer is a guard: it removes a response only once no
 * live hook polls for that name (a hook looks every 25 ms, the companion
 * waits seconds). Rule 4's 600 s is a guard too: no live hook holds that
 * request.
 *
 * Properties are the ltl blocks at the end; model/check checks each one by
 * name. Mutants of the program and careless companions are -D flags, and
 * none of them touches a record: each only changes what a hook or the
 * companion does.
 *   NO_TEMP                 publish writes the final name directly
 *   RENAME_REQUEST          a request is published by rename, not by link
 *   NO_UNLINK               the temporary file is not removed on failure
 *   UNLINK_BEFORE_LINK      the temporary name is removed before the link
 *   COUNTER_IN_PLACE        dropped is rewritten in place
 *   RETRY_WAITS_ON_ID       after taking req-X-2.json the hook polls res-X.json
 *   QUOTA_STOPS_EARLY       the listing stops one counted entry too soon
 *   SIGNAL_UNBLOCKED        ending signals stay deliverable while a
 *                           temporary file exists
 *   NO_EVENT                an event hook publishes nothing
 *   SILENT_SUCCESS          an event hook publishes nothing and takes its
 *                           publication as written
 *   EVENT_BY_LINK           an event is published by link: a later event of
 *                           the same name is dropped, not put in place
 *   NO_RETRY                a request whose name is taken is not retried
 *   DROP_AT_QUOTA           the item is dropped when the count reaches the
 *                           quota, not when it passes it
 *   COUNT_RESPONSES         the quota listing counts res- names too
 *   NO_COUNTER              a drop does not raise the counter
 *   COUNTER_NOT_RAISED      a drop writes the value it read
 *   COUNTER_RAISED_TWICE    a drop writes the value it read plus two
 *   COUNTER_ALWAYS_ONE      a drop writes 1, whatever it read
 *   HOOK_REMOVES_RESPONSE   the hook removes the response it relayed
 *   NEVER_LOOKS             the hook never opens the response
 *   RELAYS_NOTHING          the hook reads its response and ends without
 *                           writing it out
 *   PRESENCE_NOT_WATCHED    while waiting, the hook never looks at the lock
 *   GIVES_UP_AT_ONCE        the hook ends its wait at the first look that
 *                           finds nobody holding the lock
 *   LEAVE_RESPONSE          the companion never removes a response
 *   REMOVE_REQUEST_ON_READ  the companion removes a request once read
 *   REQUEST_BEFORE_RESPONSE the companion removes the request, then the
 *                           response
 *   HOOK_STALLS             the companion removes an answer before the hook
 *                           has looked (a hook stopped, SIGSTOP or SIGTSTP,
 *                           for longer than the companion waits)
 *   KEEP_REQUEST_WHILE_WAITED  the companion also keeps each request until
 *                           no live hook holds it (a configuration, not a
 *                           mutant)
 *   RULE4_UNGUARDED         the companion removes unanswered requests
 *                           whatever their age
 *   NO_STRAY_SWEEP          the companion's start-up keeps a response whose
 *                           request is gone (no rule 3)
 *   DELETE_EVENT_BY_NAME    the companion reads an event, then removes it
 *                           by its evt- name, without claiming it
 *   FIXED_PRIVATE_NAME      the companion claims every event under one
 *                           private name
 *   CLAIM_REMOVED_UNREAD    the companion removes a claimed event without
 *                           reading it
 *   RULE5_BY_AGE            the companion removes a temporary file of a
 *                           live hook (the old rule 5: any such file older
 *                           than 60 s, which a stopped hook may own)
 */

#define HOOKS 3
/* The hooks started: three, two in the liveness variant (see there); the
   arrays keep room for three. */
#if !defined(STARTED) && defined(PATIENT)
#define STARTED 2
#endif
#ifndef STARTED
#define STARTED 3
#endif
#ifndef QUOTA
#define QUOTA 1
#endif
/* The companion's stops (see there): none in the safety searches, but with
   RULE5_BY_AGE, whose fault shows at a start-up; one in the liveness
   variant. */
#if !defined(STOPS) && (defined(RULE5_BY_AGE) || defined(PATIENT))
#define STOPS 1
#endif
#ifndef STOPS
#define STOPS 0
#endif
/* Looks in a row that find nobody holding the lock before a waiting hook
   may end its wait (the records count up to it), and the looks after which
   the hook does. */
#define GRACE_LOOKS 2
#ifdef GIVES_UP_AT_ONCE
#define HOOK_GRACE 1
#else
#define HOOK_GRACE GRACE_LOOKS
#endif

/* Names in the spool directory. */
#define EVT 0     /* evt-PreToolUse-X.json: every event hook writes this name */
#define REQ 1     /* req-X.json */
#define REQ2 2    /* req-X-2.json */
#define REQ22 3   /* req-X-2-2.json */
#define RES 4     /* res-X.json */
#define RES2 5    /* res-X-2.json */
#define RES22 6   /* res-X-2-2.json */
#define DROPPED 7 /* the counter */
#define CLAIM 8   /* CLAIM + s: the companion's private names for claimed events */
#define NAMES 11
#define NONE 255
#define RESPONSE_TO(name) ((name) + 3) /* res-... for req-... */
#define IS_REQUEST(name) ((name) >= REQ && (name) <= REQ22)

/* Outcomes of a publication. */
#define WRITTEN 1
#define EXISTS 2
#define FAILED 3 /* the write failed, or link failed with another error */
#define GONE 4   /* link or rename: the temporary file was gone (ENOENT) */

/* Files. Each is created once: hook h's k-th temporary file, or the
   companion's answer to the request that holds `request` (h + 1 of the
   hook that wrote it; 0: a request of an earlier life, whose response is
   in the spool at the start). 0 stands for no file. */
#define FILE_OF(h, k) (1 + 2 * (h) + (k))
#define ANSWER_FILE(request) (1 + 2 * HOOKS + (request))
#define FILES (2 + 3 * HOOKS)
#define COMPANION HOOKS
#define OWNER(f) ((f) <= 2 * HOOKS -> ((f) - 1) / 2 : COMPANION)

byte dir[NAMES];         /* the file each name holds */
bool whole[FILES];       /* every byte of the file has been written */
byte data[FILES];        /* event or request: h + 1 of the hook that wrote it;
                            response: the data of the request it answers;
                            counter: its value; data[0] stays 0 */
byte written_for[FILES]; /* response: the res- name the companion wrote it for */
bool tmp[2 * HOOKS + 1]; /* hook h's k-th temporary name exists (2h + k); the
                            last: one of a hook killed before the start */

/* What the file system records. No process acts on a record, except for
   the companion's guards (see above) and a hook's looks at the lock. */
byte running;        /* hooks started and not yet ended */
byte live;           /* bit h: hook h has started and not ended */
byte peak;           /* the most hooks ever running at once */
byte landed[HOOKS] = NONE; /* the evt- or req- name where hook h's file landed */
byte why[HOOKS];     /* what befell hook h (W_ bits below) */
byte tries[HOOKS];   /* hook h's links to request names */
byte taken[HOOKS];   /* of which found the name taken (EEXIST) */
byte unheld[HOOKS];  /* looks in a row by hook h that found nobody holding
                        the lock, at most GRACE_LOOKS */
byte polling[3];     /* live hooks that poll res-X, res-X-2, res-X-2-2 */
bool read_by_companion[FILES]; /* the companion has read this file */
byte drops;          /* hooks that decided to drop their item */
byte dropping;       /* of which have not ended */
bool drops_overlap;  /* a drop began while another had not ended */
bool drop_cut;       /* a drop ended by a signal or SIGKILL, or whose write
                        failed, before its counter landed */
bool held;           /* PRESENCE: the companion holds the lock on alive */
bool gone;           /* PRESENCE: the companion has stopped for good */
bool first_start;    /* the companion's first start-up is done */
byte unanswered;     /* PATIENT: bit h: hook h's request landed and it has
                        not relayed an answer, been ended by a signal or
                        SIGKILL, or seen its companion gone */
/* Violations, each set by the file system's step that saw it. */
bool partial_read;   /* a reader found a partial file under a final name */
bool torn_counter;   /* a reader found a partial counter */
bool replaced;       /* a request file was replaced */
bool wrong_name;     /* a hook relayed a response written for another name
                        than the one where its request landed */
bool foreign_answer; /* a hook relayed the answer to another request */
bool temporary_left; /* a hook ended, and not by SIGKILL, leaving a temporary file */
bool silent_end;     /* a hook ended with nothing done and nothing to excuse it */
bool event_lost;     /* an evt- name was removed (unlink), not claimed */
bool unread_claim;   /* a claimed event left its private name unread */
bool gave_up;        /* a hook found its request name taken and tried no other */
bool dropped_under;  /* a hook dropped its item although at most QUOTA
                        entries existed while it listed the spool */
bool uncounted;      /* a hook ended after a drop, not by a signal, without
                        its counter landing, and its write did not fail */
bool removed_foreign;/* a hook removed or replaced a file it had not created
                        (an event or the counter replaced by rename excepted) */
/* Counted in the liveness variant only (-DPATIENT): */
byte ended;          /* hooks that have ended */
byte kills;          /* hooks ended by SIGKILL or by a signal */
byte restarts;       /* of the companion */

/* What befell a hook. */
#define W_FAILED 1    /* a write, or a link (another error), failed */
#define W_DROPPED 2   /* it decided to drop its item */
#define W_COUNTED 4   /* its counter landed */
#define W_DEADLINE 8  /* its clock read past the deadline */
#define W_RELAYED 16  /* it wrote a response to its standard output */
#define W_SIGNAL 32   /* a signal ended it */
#define W(h, bit) (why[h] & (bit))

#define ENTRIES ((dir[EVT] != 0) + (dir[REQ] != 0) + (dir[REQ2] != 0) + (dir[REQ22] != 0))
#define ENTRY_SET ((dir[EVT] != 0) | (dir[REQ] != 0) << 1 | (dir[REQ2] != 0) << 2 | (dir[REQ22] != 0) << 3)
#define SET_SIZE(s) (((s) & 1) + ((s) >> 1 & 1) + ((s) >> 2 & 1) + ((s) >> 3 & 1))
#define TMP(k) tmp[2 * h + (k)]
#define HOLDS(q) (landed[0] == (q) || landed[1] == (q) || landed[2] == (q))

/* ---- The file system ---------------------------------------------------- */

/* Not a record: the hook whose request lands polls for its response from
   then on (its first look comes at once), which the companion's grace
   waits for (see above). */
#ifdef RETRY_WAITS_ON_ID
#define POLLED RESPONSE_TO(first)
#else
#define POLLED RESPONSE_TO(landed[h])
#endif
#define WAITS(target) \
  if \
  :: IS_REQUEST(target) -> r = POLLED; polling[r - RES]++ \
  :: else \
  fi

/* What lands at `target`: hook h's file (the last step of link or rename). */
#define LANDS(target) \
  if \
  :: target == DROPPED -> why[h] = why[h] | W_COUNTED \
  :: else -> landed[h] = target; \
    if \
    :: IS_REQUEST(target) -> unanswered = unanswered | (PATIENT_BITS & 1 << h) \
    :: else \
    fi \
  fi
#ifdef PATIENT
#define PATIENT_BITS 255
#else
#define PATIENT_BITS 0
#endif

/* A name about to lose the file it holds (unlink, or replaced by a rename)
   by `who` (a hook h, or COMPANION). */
#define LOSES(name, who) \
  unread_claim = unread_claim || (name >= CLAIM && dir[name] != 0 && !read_by_companion[dir[name]]); \
  removed_foreign = removed_foreign || (who != COMPANION && dir[name] != 0 && OWNER(dir[name]) != who); \
  read_by_companion[dir[name]] = false

/* open(temporary, O_CREAT | O_EXCL | O_NOFOLLOW) by hook h */
#define fs_create(k) TMP(k) = true

/* write to hook h's k-th temporary file: every byte, or it fails (disk
   full, file-size limit). */
inline fs_write(k, value) {
  if
  :: d_step { data[FILE_OF(h, k)] = value; whole[FILE_OF(h, k)] = true; wrote = true }
  :: d_step { wrote = false; why[h] = why[h] | W_FAILED }
  fi
}

/* link(temporary, target) by hook h: names its k-th temporary file only if
   `target` is free. */
inline fs_link(k, target) {
  if
  :: d_step { !TMP(k) -> outcome = GONE; tries[h] = tries[h] + IS_REQUEST(target) } /* unreached: see model/README.md */
  :: d_step {
      TMP(k) && dir[target] != 0 -> outcome = EXISTS;
      tries[h] = tries[h] + IS_REQUEST(target);
      taken[h] = taken[h] + IS_REQUEST(target)
    }
  :: d_step {
      TMP(k) && dir[target] == 0 -> dir[target] = FILE_OF(h, k);
      tries[h] = tries[h] + IS_REQUEST(target);
      LANDS(target); WAITS(target);
      outcome = WRITTEN
    }
#ifdef FAILURES
  :: d_step {
      TMP(k) -> outcome = FAILED; /* EPERM: no hard links on this file system */
      tries[h] = tries[h] + IS_REQUEST(target);
      why[h] = why[h] | W_FAILED
    }
#endif
  fi
}

/* rename(temporary, target) by hook h: replaces whatever `target` held. */
inline fs_rename(k, target) {
  if
  :: d_step { !TMP(k) -> outcome = GONE } /* unreached: see model/README.md */
  :: d_step {
      TMP(k) ->
      if
      :: IS_REQUEST(target) && dir[target] != 0 -> replaced = true
      :: else
      fi;
      if
      :: target != EVT && target != DROPPED -> LOSES(target, h)
      :: else -> read_by_companion[dir[target]] = false
      fi;
      dir[target] = FILE_OF(h, k);
      TMP(k) = false;
      LANDS(target); WAITS(target);
      outcome = WRITTEN
    }
  fi
}

#if defined(NO_TEMP) || defined(COUNTER_IN_PLACE)
/* open(target, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC)) by
   hook h, for the mutants that write in place: the file is hook h's k-th
   when the name was free, else the one there, emptied. */
inline fs_open_final(k, target, exclusive) {
  if
  :: d_step {
      exclusive && dir[target] != 0 -> outcome = EXISTS;
      tries[h] = tries[h] + IS_REQUEST(target);
      taken[h] = taken[h] + IS_REQUEST(target)
    }
  :: d_step {
      !(exclusive && dir[target] != 0) ->
      if
      :: dir[target] == 0 -> dir[target] = FILE_OF(h, k); LANDS(target); WAITS(target)
      :: else ->
        if
        :: target != EVT && target != DROPPED -> replaced = replaced || IS_REQUEST(target); LOSES(target, h)
        :: else
        fi;
        dir[target] = FILE_OF(h, k); LANDS(target); WAITS(target)
      fi;
      tries[h] = tries[h] + IS_REQUEST(target);
      whole[FILE_OF(h, k)] = false;
      outcome = WRITTEN
    }
  fi
}
#endif

/* unlink(name) by `who`. An evt- name is only ever claimed (rule 6). */
#define UNLINK(name, who) \
  event_lost = event_lost || name == EVT; \
  LOSES(name, who); \
  dir[name] = 0
#define fs_unlink(name, who) d_step { UNLINK(name, who) }

/* read of the open file fd, a counter or not, by `who` (read, close);
   the companion's reads of events are recorded. */
#define READ(who, counter) \
  if \
  :: counter && !whole[fd] -> torn_counter = true \
  :: !counter && !whole[fd] -> partial_read = true \
  :: else \
  fi; \
  if \
  :: who == COMPANION && !counter -> read_by_companion[fd] = true \
  :: else \
  fi

/* write(1, response) by hook h: what it relays, checked against the name
   where its request landed. */
#define RELAY(f) \
  if \
  :: written_for[f] != RESPONSE_TO(landed[h]) -> wrong_name = true \
  :: else \
  fi; \
  if \
  :: data[f] != h + 1 -> foreign_answer = true \
  :: else \
  fi; \
  why[h] = why[h] | W_RELAYED; \
  unanswered = unanswered & ~(1 << h)

/* open(alive), fstat, fcntl(F_GETLK), close by hook h. */
inline fs_look() {
  d_step {
    if
    :: held -> unheld[h] = 0
    :: !held && unheld[h] < GRACE_LOOKS -> unheld[h]++
    :: else
    fi
  }
}

/* ---- The hook ----------------------------------------------------------- */

/* The liveness variant bounds the ends a hook may meet (see the claims). */
#ifdef PATIENT
#define MAY_END (kills < 1)
#else
#define MAY_END true
#endif

/* A step of a hook, with the ends it may meet just before it: SIGKILL
   while the ending signals are blocked, a clean end otherwise. */
#define STEP(call) \
  if \
  :: call \
  :: MAY_END && blocked -> goto killed \
  :: MAY_END && !blocked -> goto signalled \
  fi

#if defined(NO_TEMP)
#define IN_PLACE(target) true
#elif defined(COUNTER_IN_PLACE)
#define IN_PLACE(target) ((target) == DROPPED)
#else
#define IN_PLACE(target) false
#endif

#ifdef RENAME_REQUEST
#define EXCLUSIVE false
#else
#define EXCLUSIVE true
#endif

#ifdef EVENT_BY_LINK
#define EVENT_EXCLUSIVE true
#else
#define EVENT_EXCLUSIVE false
#endif


/* One readdir of the quota listing, which records the entries that exist
   while it lists. The listing stops once the count passes the quota
   (QUOTA_STOPS_EARLY: once it reaches it). */
#ifdef QUOTA_STOPS_EARLY
#define LISTED_ENOUGH (count >= QUOTA)
#else
#define LISTED_ENOUGH (count > QUOTA)
#endif
#ifdef DROP_AT_QUOTA
#define OVER_QUOTA (count >= QUOTA)
#else
#define OVER_QUOTA (count > QUOTA)
#endif
#define READDIR(name) \
  d_step { \
    existed = existed | ENTRY_SET; \
    if \
    :: LISTED_ENOUGH \
    :: else -> \
      if \
      :: dir[name] != 0 -> count++ \
      :: else \
      fi \
    fi \
  }

#if defined(NO_TEMP) || defined(COUNTER_IN_PLACE)
/* The mutants that write in place: open the final name itself, write
   there. */
inline publish_in_place(target, exclusive, k, value) {
  STEP(fs_open_final(k, target, exclusive));
  if
  :: outcome == WRITTEN ->
    STEP(fs_write(k, value)); /* fsync, close */
    if
    :: !wrote -> outcome = FAILED
    :: else
    fi
  :: else
  fi
}
#endif

/* publishPieces: `value` written to a fresh temporary file, synced, then
   named `target` by link (exclusive: only if the name is free) or rename
   (replacing it), the temporary name removed. Sets outcome. The ending
   signals are blocked from before the temporary file is created until it
   is named or removed. */
inline publish(target, exclusive, k, value) {
  if
#if defined(NO_TEMP) || defined(COUNTER_IN_PLACE)
  :: IN_PLACE(target) -> publish_in_place(target, exclusive, k, value)
#endif
  :: !IN_PLACE(target) ->
#ifndef SIGNAL_UNBLOCKED
    blocked = true; /* sigprocmask(SIG_BLOCK, the ending signals) */
#endif
    STEP(fs_create(k));
    fs_write(k, value);
    if
    :: wrote ->
      /* fsync, close */
#ifdef UNLINK_BEFORE_LINK
      STEP(TMP(k) = false); /* unlink(temporary) */
#endif
      if
      :: exclusive ->
        STEP(fs_link(k, target));
#if defined(NO_UNLINK)
        if
        :: outcome == WRITTEN -> STEP(TMP(k) = false) /* unlink(temporary) */
        :: else
        fi
#elif !defined(UNLINK_BEFORE_LINK)
        STEP(TMP(k) = false) /* unlink(temporary) */
#endif
      :: else ->
        STEP(fs_rename(k, target));
        if
        :: outcome == GONE -> STEP(TMP(k) = false) /* unlink(temporary); unreached: see model/README.md */
        :: else
        fi
      fi
    :: else ->
      /* close */
#ifndef NO_UNLINK
      STEP(TMP(k) = false); /* unlink(temporary) */
#endif
      outcome = FAILED
    fi;
    blocked = false /* sigprocmask(SIG_SETMASK): a pending signal ends the hook here */
  fi
}

/* A hook that ends, and not by SIGKILL: what the file system recorded of it
   is judged. It did something, or something excuses it: its event or its
   request landed (a request then relays an answer, or its deadline passed),
   it dropped its item, a write or link failed, a signal ended it, both
   request names were taken, or it found nobody holding the lock (before
   publishing, or GRACE_LOOKS times in a row while waiting). */
#define JUDGE_END \
  if \
  :: TMP(0) || TMP(1) -> temporary_left = true \
  :: else \
  fi; \
  if \
  :: landed[h] == EVT || W(h, W_RELAYED | W_DROPPED | W_FAILED | W_SIGNAL) || taken[h] == 2 || \
     (IS_REQUEST(landed[h]) && W(h, W_DEADLINE)) || unheld[h] >= GRACE_LOOKS || \
     (landed[h] == NONE && unheld[h] > 0) \
  :: else -> silent_end = true \
  fi; \
  if \
  :: taken[h] == 1 && tries[h] == 1 && !W(h, W_FAILED) -> gave_up = true \
  :: else \
  fi; \
  if \
  :: W(h, W_DROPPED) && !W(h, W_COUNTED | W_FAILED | W_SIGNAL) -> uncounted = true \
  :: else \
  fi

/* The liveness variant counts the ends: a signal's, and one that found the
   companion gone, excuse an unanswered request. */
#ifdef PATIENT
#define COUNT_CLEAN_END \
  if \
  :: W(h, W_SIGNAL) -> kills++; unanswered = unanswered & ~(1 << h) \
  :: !W(h, W_SIGNAL) && unheld[h] >= GRACE_LOOKS -> unanswered = unanswered & ~(1 << h) \
  :: else \
  fi; \
  ended++
#define COUNT_KILL kills++; ended++; unanswered = unanswered & ~(1 << h)
#else
#define COUNT_CLEAN_END skip
#define COUNT_KILL skip
#endif
#define END_CLEAN JUDGE_END; COUNT_CLEAN_END; RELEASE

/* A hook that ends, however it ends: a drop whose counter did not land is
   cut short; the records of the hook are forgotten, and so are its
   variables, so that ended hooks do not multiply the states. Its temporary
   files stay (after SIGKILL, the companion removes them). */
#define RELEASE \
  if \
  :: W(h, W_DROPPED) -> dropping--; drop_cut = drop_cut || !W(h, W_COUNTED) \
  :: else \
  fi; \
  if \
  :: r != NONE -> polling[r - RES]-- \
  :: else \
  fi; \
  running--; \
  live = live & ~(1 << h); \
  landed[h] = NONE; why[h] = 0; tries[h] = 0; taken[h] = 0; unheld[h] = 0; \
  r = NONE; fd = 0; value = 0; count = 0; outcome = 0; existed = 0; \
  event = false; first = 0; blocked = false; wrote = false

proctype hook(byte h) {
  bool event;        /* an event hook; else a permission hook */
  bool blocked;      /* the ending signals are blocked */
  bool wrote;        /* the last write took every byte */
  byte outcome;      /* of the last publication */
  byte count;        /* of the quota listing */
  byte existed;      /* the evt- and req- names that existed during the listing */
  byte listed;       /* LISTING_ANY_ORDER: the names the listing returned */
  byte fd;           /* the file open */
  byte value;        /* what was read */
  byte first;        /* a permission hook's req-ID.json */
  byte r = NONE;     /* the response name it polls */

  d_step {
    running++;
    live = live | 1 << h;
    if
    :: running > peak -> peak = running
    :: else
    fi
  };
  if
  :: event = true
  :: first = REQ
  :: h == STARTED - 1 -> first = REQ2
  fi;
  /* read the payload from standard input (the handlers go in first) */
  /* lstat the way to the spool directory */
#ifdef PRESENCE
  /* A permission request: is its companion there? */
  if
  :: !event ->
    fs_look();
    if
    :: unheld[h] > 0 -> goto done
    :: else
    fi
  :: else
  fi;
#endif

  /* The quota: count the evt- and req- entries, one readdir at a time. */
#ifdef FAILURES
  if
  :: skip /* opendir fails: the count is 0 */
  :: skip -> /* opendir */
#endif
#ifdef LISTING_ANY_ORDER
  do
  :: LISTED_ENOUGH || listed == 15 -> break
  :: else ->
    if
    :: !(listed & 1) -> listed = listed | 1; READDIR(EVT)
    :: !(listed & 2) -> listed = listed | 2; READDIR(REQ)
    :: !(listed & 4) -> listed = listed | 4; READDIR(REQ2)
    :: !(listed & 8) -> listed = listed | 8; READDIR(REQ22)
    fi
  od;
  listed = 0;
#else
  READDIR(EVT);
  READDIR(REQ);
  READDIR(REQ2);
  READDIR(REQ22);
#endif
#ifdef COUNT_RESPONSES
  READDIR(RES);
  READDIR(RES2);
  READDIR(RES22);
#endif
  /* closedir */
#ifdef FAILURES
  fi;
#endif
  if
  :: OVER_QUOTA ->
    /* Dropped: read the counter, then replace it with one more. */
    d_step {
      drops++;
      drops_overlap = drops_overlap || dropping > 0;
      dropping++;
      why[h] = why[h] | W_DROPPED;
      if
      :: SET_SIZE(existed) <= QUOTA -> dropped_under = true
      :: else
      fi;
      count = 0;
      existed = 0
    };
#ifndef NO_COUNTER
    fd = dir[DROPPED]; /* open(O_NOFOLLOW | O_NONBLOCK); 0 when missing */
    if
    :: fd != 0 ->
      /* fstat: a regular file of the user */
      d_step {
        READ(h, true);
        if
        :: whole[fd] -> value = data[fd]
        :: else -> value = 0
        fi;
        fd = 0
      } /* read, then close */
    :: else -> value = 0
    fi;
#if defined(COUNTER_RAISED_TWICE)
    value = value + 2;
#elif defined(COUNTER_ALWAYS_ONE)
    value = 1;
#elif !defined(COUNTER_NOT_RAISED)
    value++;
#endif
    publish(DROPPED, false, 0, value);
#endif
    goto done
  :: else -> count = 0; existed = 0
  fi;

  if
  :: event ->
#if defined(SILENT_SUCCESS)
    outcome = WRITTEN;
#elif !defined(NO_EVENT)
    publish(EVT, EVENT_EXCLUSIVE, 0, h + 1);
#endif
    goto done
  :: else
  fi;

  /* A request: req-ID.json if free, else req-ID-2.json if free, else
     nothing. */
  publish(first, EXCLUSIVE, 0, h + 1);
#ifndef NO_RETRY
  if
  :: outcome == EXISTS -> publish(first + 1, EXCLUSIVE, 1, h + 1)
  :: else
  fi;
#endif
  if
  :: outcome != WRITTEN -> goto done
  :: else
  fi;

  /* The poll: read the clock, and end past the deadline; else look at the
     lock (PRESENCE) and try to open the response; if it is not there,
     sleep and try again. From here on an ending signal ends the hook. */
poll:
  if
#ifdef PATIENT
  :: MAY_END -> goto signalled /* a signal */
#else
  /* clock_gettime: past the deadline (a signal here ends the hook alike) */
  :: d_step { why[h] = why[h] | W_DEADLINE; END_CLEAN }; goto finished
#endif
#if defined(PRESENCE) && !defined(PRESENCE_NOT_WATCHED)
  :: fs_look(); /* about once a second */
    if
    :: unheld[h] >= HOOK_GRACE -> goto done
    :: else -> fd = dir[r] /* open(O_NOFOLLOW | O_NONBLOCK) */
    fi
#elif defined(NEVER_LOOKS)
  :: fd = 0
#else
  :: fd = dir[r] /* open(O_NOFOLLOW | O_NONBLOCK) */
#endif
  fi;
  if
  :: fd != 0 ->
#ifdef FAILURES
    if
    :: fd = 0; goto poll /* fstat: not a regular file of the user, or over the cap */
    :: skip
    fi;
#endif
    /* fstat: a regular file of the user */
#ifdef RELAYS_NOTHING
    d_step { READ(h, false); fd = 0 }; /* read, then close */
#else
    d_step { READ(h, false); RELAY(fd); fd = 0 }; /* read, close, write to standard output */
#endif
#ifdef HOOK_REMOVES_RESPONSE
    fs_unlink(r, h);
#endif
    goto done
  :: else ->
    /* nanosleep */
    goto poll
  fi;

  /* (A label cannot stand on a d_step that a goto jumps to: each of these
     is the one choice of an if.) */
signalled:
  if :: d_step { why[h] = why[h] | W_SIGNAL; END_CLEAN } fi;
  goto finished;
done:
  if :: d_step { END_CLEAN } fi;
  goto finished;
killed:
  if :: d_step {
#if STOPS == 0 && !defined(ANY_STOPS)
    /* No companion start-up would remove them. */
    TMP(0) = false;
    TMP(1) = false;
#endif
    COUNT_KILL;
    RELEASE
  } fi;
finished:
  skip
}

/* ---- The companion ------------------------------------------------------ */

/* The companion may stop before any of its steps and start again: with
   ANY_STOPS any number of times, else at most STOPS times (none by
   default; once in the liveness variant, since weak fairness does not rule
   out a companion that restarts for ever, and once for the mutant whose
   fault shows at a start-up). What it held in memory is lost; its private
   files stay. */
#ifdef ANY_STOPS
#define MAY_STOP true
#define COUNT_STOP skip
#else
#define MAY_STOP (restarts < STOPS)
#define COUNT_STOP restarts++
#endif
#define C(call) \
  if \
  :: call \
  :: MAY_STOP -> goto stopped \
  fi

/* Rule 6: a private name for a claim, one that no other claim has. */
#ifdef FIXED_PRIVATE_NAME
#define PRIVATE_NAME s = 0
#else
#define PRIVATE_NAME \
  if \
  :: dir[CLAIM] == 0 -> s = 0 \
  :: dir[CLAIM] != 0 && dir[CLAIM + 1] == 0 -> s = 1 \
  :: dir[CLAIM] != 0 && dir[CLAIM + 1] != 0 -> s = 2 \
  fi
#endif

/* Rule 3 for one res- name. */
#ifdef NO_STRAY_SWEEP
#define STRAY(name) skip
#else
#define STRAY(name) \
  if \
  :: dir[name] != 0 && dir[name - 3] == 0 -> UNLINK(name, COMPANION) \
  :: else \
  fi
#endif

/* Rule 5 for one temporary name: removed once its hook is gone. */
#ifdef RULE5_BY_AGE
#define SWEEP(i) tmp[i] = false
#else
#define SWEEP(i) \
  if \
  :: !(live >> ((i) / 2) & 1) -> tmp[i] = false \
  :: else \
  fi
#endif

/* The start-up: the lock on alive (PRESENCE); rule 3, a response whose
   request is gone; rule 5, the temporary files of hooks that are gone. No
   live hook looks at any of these names, so their removals are taken as
   one step. */
#ifdef PRESENCE
#define LOCK held = true
#else
#define LOCK skip
#endif
#define START_UP \
  LOCK; \
  i = RES; \
  do \
  :: i <= RES22 -> STRAY(i); i++ \
  :: else -> break \
  od; \
  i = 0; \
  do \
  :: i <= 2 * HOOKS -> SWEEP(i); i++ \
  :: else -> break \
  od; \
  i = 0; \
  first_start = true

/* Rule 6, continued: the claimed event under private name CLAIM + s is
   read, then removed. */
#ifdef CLAIM_REMOVED_UNREAD
#define READ_CLAIMED C(d_step { UNLINK(CLAIM + s, COMPANION); s = 0 })
#else
#define READ_CLAIMED \
  C(d_step { fd = dir[CLAIM + s]; READ(COMPANION, false); fd = 0 }); /* open, read, close */ \
  C(d_step { UNLINK(CLAIM + s, COMPANION); s = 0 })
#endif

/* Rules 10, 11 and 12: the request q, open, is read and, while its file is
   still there, answered in one step. */
#ifdef REMOVE_REQUEST_ON_READ
#define REMOVE_ON_READ true
#define REMOVED_ON_READ C(fs_unlink(q, COMPANION)); /* unlink(request) at once */
#else
#define REMOVE_ON_READ false
#define REMOVED_ON_READ
#endif
#define ANSWER \
  C(d_step { READ(COMPANION, false); got = data[fd]; fd = 0 }); /* read, then close */ \
  REMOVED_ON_READ \
  /* stat: is the request still there? */ \
  C(if \
    :: d_step { dir[q] == 0 && !REMOVE_ON_READ -> got = 0; q = 0 } \
    :: d_step { \
        dir[q] != 0 || REMOVE_ON_READ -> \
        dir[RESPONSE_TO(q)] = ANSWER_FILE(got); \
        data[ANSWER_FILE(got)] = got; \
        written_for[ANSWER_FILE(got)] = RESPONSE_TO(q); \
        whole[ANSWER_FILE(got)] = true; \
        got = 0; \
        q = 0 \
      } \
    fi) /* open(private temporary), write, close, rename(it, response) */

/* Rule 13 for the answered request q: after the grace, the response, then
   the request. */
#ifdef HOOK_STALLS
#define GRACE
#else
/* Seconds pass: every hook that polls this name has read it or ended. */
#define GRACE C(polling[RESPONSE_TO(q) - RES] == 0);
#endif
#ifdef KEEP_REQUEST_WHILE_WAITED
/* The request stays until no hook can be waiting for its answer. */
#define KEEP C(!HOLDS(q));
#else
#define KEEP
#endif
#if defined(REQUEST_BEFORE_RESPONSE)
#define CLEAR GRACE C(fs_unlink(q, COMPANION)); C(d_step { UNLINK(RESPONSE_TO(q), COMPANION); q = 0 })
#elif defined(LEAVE_RESPONSE)
#define CLEAR GRACE KEEP C(d_step { UNLINK(q, COMPANION); q = 0 })
#elif defined(REMOVE_REQUEST_ON_READ)
#define CLEAR GRACE C(d_step { UNLINK(RESPONSE_TO(q), COMPANION); q = 0 })
#else
#define CLEAR GRACE C(fs_unlink(RESPONSE_TO(q), COMPANION)); KEEP C(d_step { UNLINK(q, COMPANION); q = 0 })
#endif

/* A request that waits for its answer, and one answered (the response
   beside it: in this run, or before a stop, rule 14). */
#define UNANSWERED(q) (dir[q] != 0 && dir[RESPONSE_TO(q)] == 0)
#ifdef REMOVE_REQUEST_ON_READ
#define ANSWERED(q) (dir[RESPONSE_TO(q)] != 0)
#else
#define ANSWERED(q) (dir[q] != 0 && dir[RESPONSE_TO(q)] != 0)
#endif

/* Rule 4: a request that no hook can wait for any more (older than 600 s)
   is removed unanswered. */
#ifdef RULE4_UNGUARDED
#define STALE(q) UNANSWERED(q)
#else
#define STALE(q) (UNANSWERED(q) && !HOLDS(q))
#endif

/* The companion, as docs/protocol.md tells one to behave: a loop that
   takes whatever work there is, in any order, so that several requests may
   be answered before any answer is removed. Its private files are the
   claimed events (CLAIM + s, which outlive a stop) and its answer being
   written (inside one step here: after a stop, rule 5 removes it). */
proctype companion() {
  byte fd;
  byte got; /* the request read */
  byte q;   /* its name */
  byte s;   /* a private name */
  byte i;   /* of the start-up's sweeps */

start:
  atomic { START_UP };
end:
  do
  :: MAY_STOP -> goto stopped
#ifdef DELETE_EVENT_BY_NAME
  :: d_step { dir[EVT] != 0; fd = dir[EVT] }; /* open(event) */
    C(d_step { READ(COMPANION, false); fd = 0 }); /* read, then close */
    C(fs_unlink(EVT, COMPANION))
#else
  /* Rule 6: claim, then read, then remove. */
  :: d_step {
      dir[EVT] != 0;
      PRIVATE_NAME;
      LOSES(CLAIM + s, COMPANION);
      dir[CLAIM + s] = dir[EVT];
      dir[EVT] = 0;
      s = 0
    } /* rename(event, a private name of its own) */
  :: d_step { dir[CLAIM] != 0; s = 0 }; READ_CLAIMED
  :: d_step { dir[CLAIM + 1] != 0; s = 1 }; READ_CLAIMED
  :: d_step { dir[CLAIM + 2] != 0; s = 2 }; READ_CLAIMED
#endif
#ifndef PATIENT
  /* The counter (left out where the companion must make progress: it may
     be read any number of times). */
  :: d_step { dir[DROPPED] != 0; fd = dir[DROPPED] }; /* open */
    C(d_step { READ(COMPANION, true); fd = 0 }) /* read, then close */
#endif
  :: d_step { STALE(REQ); UNLINK(REQ, COMPANION) }     /* unlink(request) */
  :: d_step { STALE(REQ2); UNLINK(REQ2, COMPANION) }   /* unlink(request) */
  :: d_step { STALE(REQ22); UNLINK(REQ22, COMPANION) } /* unlink(request) */
  :: d_step { UNANSWERED(REQ); q = REQ; fd = dir[q] }; ANSWER     /* open */
  :: d_step { UNANSWERED(REQ2); q = REQ2; fd = dir[q] }; ANSWER   /* open */
  :: d_step { UNANSWERED(REQ22); q = REQ22; fd = dir[q] }; ANSWER /* open */
  :: d_step { ANSWERED(REQ); q = REQ }; CLEAR
  :: d_step { ANSWERED(REQ2); q = REQ2 }; CLEAR
  :: d_step { ANSWERED(REQ22); q = REQ22 }; CLEAR
  od;

  /* A stop, then the start-up again. With PRESENCE the lock is free from
     the stop until the start-up, and the companion may stay stopped for
     good. */
stopped:
#ifdef PRESENCE
  if :: d_step { COUNT_STOP; fd = 0; got = 0; q = 0; s = 0; held = false } fi;
  if
  :: goto start
  :: gone = true
  fi
#else
  if :: d_step { COUNT_STOP; fd = 0; got = 0; q = 0; s = 0 } fi;
  goto start
#endif
} /* Without PRESENCE the companion runs for ever: this end is reached only with it. */

/* The spool as an earlier life of the companion left it, then the
   companion's first start-up, then the hooks; last, the check that no
   process is ever stuck: once nothing can move, every hook has ended and
   the companion rests between items (or has stopped for good). */
init {
  atomic {
    dir[RES] = ANSWER_FILE(0); /* res-X.json, whose request is gone */
    whole[ANSWER_FILE(0)] = true;
    written_for[ANSWER_FILE(0)] = RES;
    tmp[2 * HOOKS] = true; /* a temporary file of a hook killed before */
    run companion()
  };
  atomic {
    first_start ->
    run hook(0);
    run hook(1);
#if STARTED == 3
    run hook(2)
#endif
  };
end_watch:
  timeout -> assert(running == 0 && (gone || companion[1]@end))
}

/* Each property once, as a formula: the claims below, and `safety`, all of
   them at once for the further configurations. */

/* 1. No reader, the companion or a hook, opens a final name and finds a
   partial file: events, requests and responses are read whole. */
#define WHOLE_FILES (!partial_read)

/* 2. A request file is never replaced, and no two live hooks ever hold the
   same request name. */
#define REQUESTS_UNIQUE (!replaced && \
  !(IS_REQUEST(landed[0]) && (landed[0] == landed[1] || landed[0] == landed[2])) && \
  !(IS_REQUEST(landed[1]) && landed[1] == landed[2]))

/* 3. A permission hook relays only a response that the companion wrote for
   the name where that hook's request landed. */
#define ANSWER_FOR_NAME (!wrong_name)

/* 3, stronger: a permission hook relays only the answer to its own request.
   This rests on the companion's rules as well as on the program. */
#define OWN_ANSWER (!foreign_answer)

/* 4. The waiting entries (evt- and req- names) exceed the quota by at most
   the number of hooks that ran at once. */
#define QUOTA_BOUND (ENTRIES <= QUOTA + peak)

/* 5. Whoever reads the counter finds a whole number that a hook wrote. */
#define COUNTER_WHOLE (!torn_counter)

/* 6. A hook that ends, and not by SIGKILL, leaves no temporary file. */
#define NO_TEMPORARY_LEFT (!temporary_left)

/* 7. No silent end: a hook that ends, not by SIGKILL or a signal, not
   dropped, with no failed write or link, lands its event, or lands its
   request and relays an answer or reaches its deadline, unless both
   request names were taken or its companion was not there. */
#define NO_SILENT_END (!silent_end)

/* 8. A waiting event leaves its evt- name only by a claim (rename) or by a
   later event of its name put in its place. */
#define EVENTS_KEPT (!event_lost)

/* 9. A claimed event is read by the companion before its private name goes
   or is taken by another claim. */
#define CLAIMED_READ (!unread_claim)

/* 10. A request whose name is taken is tried under -2 before the hook gives
   up. */
#define RETRY_TAKEN (!gave_up)

/* 11. Nothing is dropped while the spool is under its quota: a hook drops
   only when more than QUOTA evt- and req- entries existed while it listed
   the spool. */
#define DROP_JUSTIFIED (!dropped_under)

/* 12. The counter never exceeds the drops; a drop that ends, not by a
   signal and without a failed write, leaves its counter in place; and
   while drops come one after another (none begins before the last has
   ended) and none was cut short, the counter equals the drops once none is
   under way. */
#define COUNTER_COUNTS (!uncounted && data[dir[DROPPED]] <= drops && \
  (dropping > 0 || drops_overlap || drop_cut || data[dir[DROPPED]] == drops))

/* 13. The hook never removes or replaces a file it did not create, but an
   event or the counter put in place by rename. */
#define HOOK_REMOVES_OWN (!removed_foreign)

ltl whole_files { [] WHOLE_FILES }
ltl requests_unique { [] REQUESTS_UNIQUE }
ltl answer_for_name { [] ANSWER_FOR_NAME }
ltl own_answer { [] OWN_ANSWER }
ltl quota { [] QUOTA_BOUND }
ltl counter_whole { [] COUNTER_WHOLE }
ltl no_temporary_left { [] NO_TEMPORARY_LEFT }
ltl no_silent_end { [] NO_SILENT_END }
ltl events_kept { [] EVENTS_KEPT }
ltl claimed_read { [] CLAIMED_READ }
ltl retry_taken { [] RETRY_TAKEN }
ltl drop_justified { [] DROP_JUSTIFIED }
ltl counter_counts { [] COUNTER_COUNTS }
ltl hook_removes_own { [] HOOK_REMOVES_OWN }
ltl safety { [] (WHOLE_FILES && REQUESTS_UNIQUE && ANSWER_FOR_NAME && OWN_ANSWER &&
                 QUOTA_BOUND && COUNTER_WHOLE && NO_TEMPORARY_LEFT && NO_SILENT_END &&
                 EVENTS_KEPT && CLAIMED_READ && RETRY_TAKEN && DROP_JUSTIFIED &&
                 COUNTER_COUNTS && HOOK_REMOVES_OWN) }

/* Liveness, in the variant with patient hooks (-DPATIENT: no deadline, two
   hooks), under weak fairness: a process that can always move, moves.
   There the companion stops at most once (weak fairness does not rule out
   a companion that restarts for ever and so answers nothing); at most one
   hook meets an end (SIGKILL or a signal), which keeps the search small;
   and the companion does not read the counter, which it could do for
   ever. */

/* 14. Every hook ends. */
ltl every_hook_ends { <> (ended == STARTED) }

/* 15. Every hook ends, and every one whose request landed has relayed an
   answer, unless a signal or SIGKILL ended it or it found its companion
   gone. */
ltl request_answered { <> (ended == STARTED && unanswered == 0) }

/* 16. PRESENCE: once the companion has stopped for good, a time comes when
   no hook waits for an answer. */
ltl gone_ends_wait { [] (gone -> <> (!IS_REQUEST(landed[0]) && !IS_REQUEST(landed[1]) &&
                                     !IS_REQUEST(landed[2]))) }
