/* The public headers used from C: compiled as C11 into the strings test. */
#include "vgutils.h"
#include "vgevents.h"

#include <string.h>

struct c_entry {
    list_node node;
    int value;
};

/* Builds a two-entry list, formats and escapes from C; returns the sum of the values
 * walked plus the lengths of the texts (expected: 3 + 9 + 4 = 16). */
int vg_c_usage(void)
{
    list_node head = LIST_NODE_INIT(head);
    struct c_entry a, b;
    a.value = 1;
    b.value = 2;
    list_add_tail(&a.node, &head);
    list_add_tail(&b.node, &head);
    int sum = 0;
    for (list_node *n = head.next; n != &head; n = n->next)
        sum += ((struct c_entry *)n)->value;
    const char *text = strformat("%s%d", "wanlink", VGEVENT_WAN_UP == VGEVENT_ID(1, 1) ? 42 : 0);
    char esc[8];
    escape("\t\x01", 2, esc, sizeof esc);
    return sum + (int)strlen(text) + (int)strlen(esc);
}
