/* A Nautilus module that adds the same emblem to every file and asks
 * nobody: what Nautilus itself spends on an emblem per file, the floor any
 * extension drawing one per file stands on (bench/nautilus_listing.py). */
#include <gmodule.h>
#include <nautilus-extension.h>

#define CONSTANT_TYPE_EMBLEM (constant_emblem_get_type ())
G_DECLARE_FINAL_TYPE (ConstantEmblem, constant_emblem, CONSTANT, EMBLEM, GObject)

struct _ConstantEmblem
{
    GObject parent_instance;
};

static void constant_emblem_info_provider_init (NautilusInfoProviderInterface *iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED (ConstantEmblem, constant_emblem, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                                G_IMPLEMENT_INTERFACE_DYNAMIC (NAUTILUS_TYPE_INFO_PROVIDER,
                                                               constant_emblem_info_provider_init))

static NautilusOperationResult
update_file_info (NautilusInfoProvider *provider, NautilusFileInfo *info, GClosure *update_complete,
                  NautilusOperationHandle **handle)
{
    nautilus_file_info_add_emblem (info, "emblem-nimbrel-synced");
    return NAUTILUS_OPERATION_COMPLETE;
}

static void
constant_emblem_info_provider_init (NautilusInfoProviderInterface *iface)
{
    iface->update_file_info = update_file_info;
}

static void
constant_emblem_init (ConstantEmblem *self)
{
}

static void
constant_emblem_class_init (ConstantEmblemClass *klass)
{
}

static void
constant_emblem_class_finalize (ConstantEmblemClass *klass)
{
}

static GType types[1];

G_MODULE_EXPORT void
nautilus_module_initialize (GTypeModule *module)
{
    constant_emblem_register_type (module);
    types[0] = CONSTANT_TYPE_EMBLEM;
}

G_MODULE_EXPORT void
nautilus_module_shutdown (void)
{
}

G_MODULE_EXPORT void
nautilus_module_list_types (const GType **list, int *count)
{
    *list = types;
    *count = G_N_ELEMENTS (types);
}
